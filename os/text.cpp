/*
 * Copies well-formed UTF-8 through and replaces the rest in one forward pass. The lead byte
 * decides how many continuation bytes must follow; the sequence is then appended whole or becomes
 * a single replacement.
 */
#include "os/text.h"

namespace os {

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
    // Only the first continuation byte can have a narrowed range, which shuts out overlong forms,
    // surrogates and values past U+10FFFF.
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
    // The byte that did not fit is read again as a lead: E2 82 61 gives one U+FFFD, then 'a'.
    i = j;
  }
  return out;
}

}  // namespace os
