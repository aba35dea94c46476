// Text from the system is not always UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace os {

// Each byte sequence that is not UTF-8 becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-8 `text` with every C0 and C1 control character, DEL, U+2028 and U+2029
// written as \uXXXX, so that it stays on one line of a log whatever it holds.
std::string escape_control_characters(std::string_view text);

// At most `max_bytes` of `text`, cut before a character rather than inside it,
// with "…" after it when something was cut.
std::string cut_text(std::string_view text, std::size_t max_bytes);

}  // namespace os

namespace os {

// Removes every Unicode White_Space character at both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace os
