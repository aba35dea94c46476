// Strings for the scripts that the shell evaluates in its window. A leaf like
// the start-up log: lower folders include it.
#pragma once

#include <string>
#include <string_view>

namespace tarvelo {

// `text` as a JSON string literal, quotes included: whatever an address or a
// message holds (quotes, backslashes, line breaks, U+2028, odd bytes), the
// script stays whole and the page gets the text itself. Bytes that are not
// UTF-8 become U+FFFD; U+2028 and U+2029 are escaped as well.
std::string script_string_literal(std::string_view text);

}  // namespace tarvelo
