#include <cstdint>

#include "os/text.h"

namespace os {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at `i`; malformed bytes are never
// white space, so they stop the trimming.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xe  ? 3
                    : (b >> 3) == 0x1e ? 4
                                       : 0;
  if (len == 0 || i + len > s.size()) {
    out = 0xfffd;
    return 1;
  }
  char32_t c = len == 1 ? b : b & (0xff >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xc0) != 0x80) {
      out = 0xfffd;
      return 1;
    }
    c = (c << 6) | (cb & 0x3f);
  }
  out = c;
  return len;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    std::size_t n = decode(text, begin, c);
    if (!is_white_space(c))
      break;
    begin += n;
  }
  // Walk forward remembering the end of the last non-space character.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    char32_t c;
    std::size_t n = decode(text, i, c);
    i += n;
    if (!is_white_space(c))
      end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace os
