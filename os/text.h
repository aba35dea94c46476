// Text from the system is not always UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace os {

// Each byte sequence that is not UTF-8 becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace os

namespace os {

// Removes every Unicode White_Space character at both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace os
