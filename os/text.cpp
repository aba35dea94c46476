/*
 * Cuts, fills, escapes and compares text byte by byte, without consulting the locale. Functions
 * that work on UTF-8 recognise characters by their byte patterns, and those for ASCII case leave
 * bytes from 0x80 up alone. Each returns a new string or a plain answer and keeps no state, so
 * calls may come in any order and from any thread.
 */
#include "os/text.h"

#include <cstdio>

namespace os {

std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes)
    return std::string(text);
  // The text is longer than max_bytes here, so text[end] is in range. With "ab\xC3\xB1" and 3,
  // text[3] is the continuation 0xB1, so end falls to 2 and "ab" remains. The mark's three bytes
  // come on top of max_bytes.
  std::size_t end = max_bytes;
  // Back over continuation bytes to the start of the character that is cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

std::string fill_pattern(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  // The pattern is consumed as it is filled, so a "{}" inside a value is never searched. There
  // must be a value for each mark, as the iterator is not checked against the end; fill ensures
  // this when it compiles.
  for (auto at = pattern.find("{}"); at != std::string_view::npos; at = pattern.find("{}")) {
    out.append(pattern.substr(0, at));
    out.append(*value++);
    pattern.remove_prefix(at + 2);
  }
  out.append(pattern);
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Unsigned, so that the shift gives an index from 0 to 15: 0xC3 gives 12 and 3, written %C3.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

// The WHATWG decoder's rule: each maximal ill-formed subpart becomes one U+FFFD,
// so browsers and this program agree on what a page sees.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Bounds for the next byte. Only the second byte is ever narrowed: after 0xE0 or 0xF0 to
    // exclude overlong forms, after 0xED surrogates, after 0xF4 code points past U+10FFFF.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0)
        lower = 0xA0;
      if (b == 0xED)
        upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0)
        lower = 0x90;
      if (b == 0xF4)
        upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t seen = 0;
    while (seen < need && j < n) {
      auto c = static_cast<unsigned char>(bytes[j]);
      if (c < lower || c > upper)
        break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == need)
      out.append(bytes.substr(i, j - i));
    else
      out += kReplacement;
    // A byte that broke the sequence is not consumed but read again as a possible start: E2 82 61
    // gives one U+FFFD, then "a".
    i = j;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path_to_utf8(path));
}

namespace {

char lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = lower_char(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_char(a[i]) != lower_char(b[i]))
      return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  // The size test must come first: it keeps the compared part as long as the prefix, and in the
  // suffix version below it stops the subtraction from wrapping.
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

namespace {

// The length of the sequence at `i` that must be escaped, with its code point.
std::size_t control_at(std::string_view s, std::size_t i, unsigned& code) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x20 || b == 0x7f) {
    code = b;
    return 1;
  }
  // Gives 0 past the end, which matches no continuation byte, so a sequence cut short is not taken
  // for a control character.
  const auto next = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  if (b == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
    // After 0xC2 the second byte equals the code point: C2 85 is U+0085.
    code = next(1);
    return 2;
  }
  if (b == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
    code = 0x2000 + next(2) - 0x80;
    return 3;
  }
  return 0;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned code = 0;
    const std::size_t n = control_at(text, i, code);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    // Codes reach at most 0x2029, so four digits suffice: six characters and the NUL fit.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
    out += escaped;
    i += n;
  }
  return out;
}

}  // namespace os
