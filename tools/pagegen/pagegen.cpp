// Build step of the page store: turns the files of the page folder into a C++
// source with read-only tables (pages/page_store.h).
//
//   pagegen OUTPUT.cpp ROOT FILE...
//
// Every FILE (below ROOT) becomes an asset under "/" and its path below ROOT,
// compressed as one brotli stream. In each page (.html) every style element
// gets the platform's style-nonce placeholder as its nonce, and the text of
// every inline script is hashed into the page's list; every script file (.js)
// is hashed whole into the global list. A page that the policy would break
// silently (an inline handler, a style attribute, a script with a nonce of its
// own) fails the build instead.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

template <class T>
using Result = std::expected<T, std::string>;

struct Asset {
  std::string key;
  std::string bytes;  // as stored: for a page, with the nonces inserted
  std::vector<std::uint8_t> stream;
  bool is_page = false;
  bool is_script = false;
  std::vector<std::string> inline_hashes;
  std::string file_hash;  // of the whole file, for a script
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && lower(text.substr(text.size() - suffix.size())) == suffix;
}

// 'sha256-<base64 of the digest>', the form of a policy source expression.
Result<std::string> sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1) {
    return std::unexpected("SHA-256 failed");
  }
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encoded_len = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), encoded_len) + "'";
}

Result<std::vector<std::uint8_t>> brotli(std::string_view bytes) {
  std::vector<std::uint8_t> out(
      std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 16));
  std::size_t out_len = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &out_len, out.data())) {
    return std::unexpected("brotli compression failed");
  }
  out.resize(out_len);
  return out;
}

// ---------------------------------------------------------------------------
// Just enough of HTML tokenising to find tags and their attributes: comments,
// doctype, quoted and unquoted values, and the raw text of script and style.

struct Attribute {
  std::string name;  // lower case
  std::string value;
};

struct Tag {
  std::string name;          // lower case
  std::size_t name_end = 0;  // offset just after the tag name
  std::size_t end = 0;       // offset just after '>'
  std::vector<Attribute> attributes;
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// A page's text with its file name, for messages that point at a line.
struct PageText {
  std::string_view file;
  std::string_view text;
};

std::string where(const PageText& page, std::size_t offset) {
  const auto line = 1 + std::count(page.text.begin(), page.text.begin() + offset, '\n');
  return std::string(page.file) + ":" + std::to_string(line) + ": ";
}

// Parses the start tag whose '<' is at `at`.
Result<Tag> start_tag(const PageText& page, std::size_t at) {
  Tag tag;
  std::size_t i = at + 1;
  while (i < page.text.size() && !is_space(page.text[i]) && page.text[i] != '/' &&
         page.text[i] != '>')
    ++i;
  tag.name = lower(page.text.substr(at + 1, i - at - 1));
  tag.name_end = i;
  for (;;) {
    while (i < page.text.size() && (is_space(page.text[i]) || page.text[i] == '/'))
      ++i;
    if (i >= page.text.size())
      return std::unexpected(where(page, at) + "unterminated <" + tag.name + "> tag");
    if (page.text[i] == '>')
      break;
    const std::size_t name_start = i;
    // The first character may be '=' in HTML; take it as part of the name.
    ++i;
    while (i < page.text.size() && !is_space(page.text[i]) && page.text[i] != '/' &&
           page.text[i] != '>' && page.text[i] != '=') {
      ++i;
    }
    Attribute attribute{lower(page.text.substr(name_start, i - name_start)), {}};
    std::size_t j = i;
    while (j < page.text.size() && is_space(page.text[j]))
      ++j;
    if (j < page.text.size() && page.text[j] == '=') {
      ++j;
      while (j < page.text.size() && is_space(page.text[j]))
        ++j;
      if (j < page.text.size() && (page.text[j] == '"' || page.text[j] == '\'')) {
        const std::size_t close = page.text.find(page.text[j], j + 1);
        if (close == std::string_view::npos) {
          return std::unexpected(where(page, at) + "unterminated attribute value in <" + tag.name +
                                 ">");
        }
        attribute.value = std::string(page.text.substr(j + 1, close - j - 1));
        i = close + 1;
      } else {
        const std::size_t value_start = j;
        while (j < page.text.size() && !is_space(page.text[j]) && page.text[j] != '>')
          ++j;
        attribute.value = std::string(page.text.substr(value_start, j - value_start));
        i = j;
      }
    }
    tag.attributes.push_back(std::move(attribute));
  }
  tag.end = i + 1;
  return tag;
}

// Offset of "</name" (any case) from `from`, or npos.
std::size_t closing_tag(const PageText& page, std::string_view name, std::size_t from) {
  const std::string needle = "</" + std::string(name);
  for (std::size_t i = page.text.find("</", from); i != std::string_view::npos;
       i = page.text.find("</", i + 2)) {
    if (lower(page.text.substr(i, needle.size())) == needle) {
      const std::size_t after = i + needle.size();
      if (after >= page.text.size() || is_space(page.text[after]) || page.text[after] == '>' ||
          page.text[after] == '/') {
        return i;
      }
    }
  }
  return std::string_view::npos;
}

const Attribute* find_attribute(const Tag& tag, std::string_view name) {
  for (const Attribute& a : tag.attributes) {
    if (a.name == name)
      return &a;
  }
  return nullptr;
}

// Elements whose content is text, not markup, up to their closing tag.
bool has_raw_text(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" ||
         name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes";
}

// Inserts the nonces, collects the inline script hashes and refuses what the
// policy would silently break.
Result<void> process_page(Asset& page, std::string_view file) {
  const std::string_view text = page.bytes;
  const PageText source{file, text};
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t copied = 0;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    if (text.substr(i, 4) == "<!--") {
      const std::size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos)
        return std::unexpected(where(source, i) + "unterminated comment");
      i = end + 3;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '?' || text[i + 1] == '/')) {
      const std::size_t end = text.find('>', i);
      if (end == std::string_view::npos)
        return std::unexpected(where(source, i) + "unterminated tag");
      i = end + 1;
      continue;
    }
    if (i + 1 >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
      ++i;
      continue;
    }
    auto tag = start_tag(source, i);
    if (!tag)
      return std::unexpected(tag.error());
    for (const Attribute& a : tag->attributes) {
      if (a.name.size() > 2 && a.name.starts_with("on")) {
        return std::unexpected(where(source, i) + "inline event-handler attribute '" + a.name +
                               "' on <" + tag->name +
                               ">: the policy refuses it; attach the handler from the script");
      }
      if (a.name == "style") {
        return std::unexpected(where(source, i) + "style attribute on <" + tag->name +
                               ">: the nonce policy refuses it; set the style from the "
                               "style element or through element.style");
      }
    }
    if ((tag->name == "script" || tag->name == "style") && find_attribute(*tag, "nonce")) {
      return std::unexpected(where(source, i) + "<" + tag->name +
                             "> carries a nonce of its own; the platform sets the nonces");
    }
    if (tag->name == "style") {
      out.append(text.substr(copied, tag->name_end - copied));
      out.append(" nonce=\"").append(platform::kStyleNoncePlaceholder).append("\"");
      copied = tag->name_end;
    }
    i = tag->end;
    if (has_raw_text(tag->name)) {
      const std::size_t close = closing_tag(source, tag->name, i);
      if (close == std::string_view::npos) {
        return std::unexpected(where(source, tag->end) + "<" + tag->name + "> is never closed");
      }
      if (tag->name == "script" && !find_attribute(*tag, "src")) {
        auto hash = sha256_source(text.substr(i, close - i));
        if (!hash)
          return std::unexpected(hash.error());
        page.inline_hashes.push_back(*hash);
      }
      i = close;
    }
  }
  out.append(text.substr(copied));
  page.bytes = std::move(out);
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected(path.string() + ": cannot be read");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return std::unexpected(path.string() + ": read failed");
  return bytes;
}

Result<Asset> load_asset(const fs::path& root, const fs::path& file) {
  const fs::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") {
    return std::unexpected(file.string() + ": not below the page folder " + root.string());
  }
  Asset asset;
  asset.key = "/" + relative.generic_string();
  auto bytes = read_file(file);
  if (!bytes)
    return std::unexpected(bytes.error());
  asset.bytes = std::move(*bytes);
  // The platform replaces these tokens wherever they stand, so one already in
  // the source (a script's text, say) would break the hash that covers it.
  for (std::string_view token :
       {platform::kStyleNoncePlaceholder, platform::kScriptNoncePlaceholder}) {
    if (asset.bytes.find(token) != std::string::npos) {
      return std::unexpected(file.string() + ": holds the platform's nonce placeholder " +
                             std::string(token));
    }
  }
  asset.is_page = ends_with_ci(asset.key, ".html");
  asset.is_script = ends_with_ci(asset.key, ".js");
  if (asset.is_page) {
    if (auto done = process_page(asset, file.string()); !done)
      return std::unexpected(done.error());
  }
  if (asset.is_script) {
    auto hash = sha256_source(asset.bytes);
    if (!hash)
      return std::unexpected(file.string() + ": " + hash.error());
    asset.file_hash = std::move(*hash);
  }
  auto stream = brotli(asset.bytes);
  if (!stream)
    return std::unexpected(file.string() + ": " + stream.error());
  asset.stream = std::move(*stream);
  return asset;
}

// A C++ string literal for any bytes (octal escapes never swallow the next character).
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '\'' || c == '+' ||
        c == '=' || c == ' ') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

std::string generate(const std::vector<Asset>& assets) {
  std::ostringstream out;
  out << "// Generated by tools/pagegen from the page folder. Do not edit.\n"
         "#include \"pages/page_store.h\"\n\n"
         "namespace tarvelo {\n"
         "namespace {\n\n";
  for (std::size_t n = 0; n < assets.size(); ++n) {
    out << "// " << assets[n].key << ": " << assets[n].bytes.size() << " bytes, "
        << assets[n].stream.size() << " stored\n";
    out << "constexpr std::uint8_t kStream" << n << "[] = {";
    for (std::size_t b = 0; b < assets[n].stream.size(); ++b) {
      out << (b % 20 == 0 ? "\n    " : " ") << static_cast<unsigned>(assets[n].stream[b]) << ",";
    }
    out << "\n};\n";
    if (!assets[n].inline_hashes.empty()) {
      out << "constexpr std::string_view kHashes" << n << "[] = {\n";
      for (const std::string& hash : assets[n].inline_hashes)
        out << "    " << literal(hash) << ",\n";
      out << "};\n";
    }
    out << "\n";
  }

  std::vector<std::string> global;
  for (const Asset& asset : assets) {
    if (asset.is_script)
      global.push_back(asset.file_hash);
  }
  std::string global_span = "{}";
  if (!global.empty()) {
    out << "constexpr std::string_view kGlobalHashes[] = {\n";
    for (const std::string& hash : global)
      out << "    " << literal(hash) << ",\n";
    out << "};\n";
    global_span = "kGlobalHashes";
  }

  std::string assets_span = "{}";
  if (!assets.empty()) {
    out << "constexpr PageAsset kAssets[] = {\n";
    for (std::size_t n = 0; n < assets.size(); ++n) {
      out << "    {" << literal(assets[n].key) << ", kStream" << n << "},\n";
    }
    out << "};\n";
    assets_span = "kAssets";
  }

  std::string pages_span = "{}";
  if (std::ranges::any_of(assets, &Asset::is_page)) {
    out << "constexpr PageScriptHashes kPageHashes[] = {\n";
    for (std::size_t n = 0; n < assets.size(); ++n) {
      if (!assets[n].is_page)
        continue;
      out << "    {" << literal(assets[n].key) << ", "
          << (assets[n].inline_hashes.empty() ? std::string("{}") : "kHashes" + std::to_string(n))
          << "},\n";
    }
    out << "};\n";
    pages_span = "kPageHashes";
  }

  out << "\nconstexpr PageStore kStore{" << assets_span << ", " << global_span << ", " << pages_span
      << "};\n\n"
      << "}  // namespace\n\n"
         "const PageStore& embedded_page_store() {\n"
         "  return kStore;\n"
         "}\n\n"
         "}  // namespace tarvelo\n";
  return out.str();
}

Result<void> write_atomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out)
      return std::unexpected(temporary.string() + ": cannot be written");
    out << text;
    out.close();
    if (!out)
      return std::unexpected(temporary.string() + ": write failed");
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error)
    return std::unexpected(path.string() + ": " + error.message());
  return {};
}

Result<void> run(int argc, char** argv) {
  if (argc < 3)
    return std::unexpected("usage: pagegen OUTPUT.cpp ROOT [FILE...]");
  const fs::path output = argv[1];
  const fs::path root = argv[2];
  std::vector<Asset> assets;
  for (int n = 3; n < argc; ++n) {
    auto asset = load_asset(root, argv[n]);
    if (!asset)
      return std::unexpected(asset.error());
    assets.push_back(std::move(*asset));
  }
  std::ranges::sort(assets, {}, &Asset::key);
  for (std::size_t n = 1; n < assets.size(); ++n) {
    if (assets[n].key == assets[n - 1].key) {
      return std::unexpected("the file " + assets[n].key + " is given twice");
    }
  }
  return write_atomically(output, generate(assets));
}

}  // namespace

int main(int argc, char** argv) {
  if (auto done = run(argc, argv); !done) {
    std::cerr << "pagegen: " << done.error() << "\n";
    if (argc >= 2) {
      std::error_code ignored;
      fs::remove(argv[1], ignored);
    }
    return 1;
  }
  return 0;
}
