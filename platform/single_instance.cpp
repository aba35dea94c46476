/*
 * Checks application identifiers and converts the message between two starts to and from its
 * length-prefixed wire form. read_message pulls the bytes through a caller's reader, bounding
 * counts and lengths as they arrive, then gives the whole buffer to decode_instance_message, which
 * parses it again by itself. Encoder and decoder must agree that the working folder comes first.
 */
#include <iterator>

#include "os/text.h"
#include "platform/single_instance.h"
#include "platform/single_instance_internal.h"

namespace platform {
namespace instance {
namespace {

// Needs at least four bytes, which callers ensure. Going through unsigned char keeps bytes from
// 0x80 up from being sign-extended into the higher bits.
std::uint32_t be32(std::string_view b) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
  };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

void put_be32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits, dots, hyphens and underscores, with no leading dot. Path
// separators are thereby excluded, which matters as the identifier becomes part of file names.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.front() == '.' || id.size() > 64)
    return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

std::string bad_identifier_text(std::string_view id) {
  return "unusable application identifier `" + os::utf8_lossy(id) + "`";
}

// Relies on read_exact appending to `wire`: the last four bytes are then the newest length, and
// the full message is there to decode.
Result<InstanceMessage> read_message(const ReadExact& read_exact,
                                     const std::function<bool()>& after_count) {
  std::string wire;
  if (!read_exact(4, wire))
    return std::unexpected(std::string("short message"));
  if (after_count && !after_count())
    return std::unexpected(std::string("refused sender"));
  std::uint32_t count = be32(wire);
  if (count == 0 || count > kMaxStrings)
    return std::unexpected(std::string("bad string count"));
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!read_exact(4, wire))
      return std::unexpected(std::string("short message"));
    std::uint32_t len = be32(std::string_view(wire).substr(wire.size() - 4));
    // Tested before the string is read, so an oversized length is refused without asking for its
    // bytes. The limit covers the whole message, prefixes included.
    if (len > kMaxMessageBytes || wire.size() + len > kMaxMessageBytes)
      return std::unexpected(std::string("message too large"));
    if (!read_exact(len, wire))
      return std::unexpected(std::string("short message"));
  }
  return decode_instance_message(wire);
}

}  // namespace instance

using instance::be32;
using instance::put_be32;

// Folder "/a" with the one argument "x" gives count 2, length 2, "/a", length 1, "x": 15 bytes.
std::string encode_instance_message(const InstanceMessage& message) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(message.args.size() + 1));
  put_be32(out, static_cast<std::uint32_t>(message.cwd.size()));
  out += message.cwd;
  for (const std::string& a : message.args) {
    put_be32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

Result<InstanceMessage> decode_instance_message(std::string_view bytes) {
  auto bad = [] { return std::unexpected(std::string("malformed instance message")); };
  if (bytes.size() < 4)
    return bad();
  std::uint32_t count = be32(bytes);
  bytes.remove_prefix(4);
  // Refusing zero also guarantees that strings.front() below exists.
  if (count == 0 || count > instance::kMaxStrings)
    return bad();
  std::vector<std::string> strings;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() < 4)
      return bad();
    std::uint32_t len = be32(bytes);
    bytes.remove_prefix(4);
    if (bytes.size() < len)
      return bad();
    strings.emplace_back(bytes.substr(0, len));
    bytes.remove_prefix(len);
  }
  // Bytes left after the last counted string make the message malformed.
  if (!bytes.empty())
    return bad();
  InstanceMessage m;
  m.cwd = std::move(strings.front());
  m.args.assign(std::make_move_iterator(strings.begin() + 1),
                std::make_move_iterator(strings.end()));
  return m;
}

}  // namespace platform
