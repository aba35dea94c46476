/*
 * Parses a major.minor.patch version with optional pre-release and build parts. parse_semver cuts
 * the tail off first, the build part after '+' and then the pre-release after '-', and what is
 * left must be three plain numbers. A failure at any step ends the parse with an error text that
 * quotes the whole input.
 */
#include <cctype>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {
namespace {

Result<std::uint64_t> numeric(std::string_view text, std::string_view whole) {
  auto bad = [&](std::string_view why) {
    return std::unexpected("invalid version `" + std::string(whole) + "`: " + std::string(why));
  };
  if (text.empty())
    return bad("empty number");
  if (text.size() > 1 && text.front() == '0')
    return bad("leading zero");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return bad("not a number");
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 just reaches the maximum and passes, while 6
    // is refused.
    if (value > (UINT64_MAX - digit) / 10)
      return bad("number too large");
    value = value * 10 + digit;
  }
  return value;
}

// Checks dot-separated identifiers of letters, digits and '-'. With numeric_rule an all-digit
// identifier may not start with 0 unless it is 0 itself, so 01 fails but 0a passes.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty())
    return false;
  std::size_t pos = 0;
  while (true) {
    std::size_t dot = text.find('.', pos);
    std::string_view id = text.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
    if (id.empty())
      return false;
    bool all_digits = true;
    for (char c : id) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
        return false;
      all_digits = all_digits && std::isdigit(static_cast<unsigned char>(c));
    }
    if (numeric_rule && all_digits && id.size() > 1 && id.front() == '0')
      return false;
    if (dot == std::string_view::npos)
      return true;
    pos = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer out;
  std::string_view core = text;
  // The build part goes first because it may hold '-' itself: 1.2.3+a-b has build a-b and no
  // pre-release.
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    out.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(out.build, false))
      return std::unexpected("invalid version `" + std::string(text) + "`: bad build part");
    core = core.substr(0, plus);
  }
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    out.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(out.pre_release, true))
      return std::unexpected("invalid version `" + std::string(text) + "`: bad pre-release part");
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::unexpected("invalid version `" + std::string(text) +
                             "`: expected major.minor.patch");
    auto n = numeric(core.substr(0, dot), text);
    if (!n)
      return std::unexpected(n.error());
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  return out;
}

}  // namespace platform
