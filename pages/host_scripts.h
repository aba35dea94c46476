// The scripts that the shell evaluates in its window, beside the pages whose
// elements they name (splash/index.html's `status` and `.spinner`, the
// backend page's `estadoGeneral`). Only text: host/'s leaf uses them too.
#pragma once

#include <string>
#include <string_view>

namespace tarvelo {

// The own pages that the shell sends its window to.
inline constexpr std::string_view kSplashPage = "index.html";
inline constexpr std::string_view kRoleChoicePage = "modo.html";
inline constexpr std::string_view kConnectingPage = "conectando.html";

// The splash page's address that shows `shown_text` as the error display
// does, with a retry into `retry` when one is given; every value encoded.
std::string splash_error_page(std::string_view shown_text, std::string_view retry = {});

// `text` as a JSON string literal, quotes included: whatever an address or a
// message holds (quotes, backslashes, line breaks, U+2028, odd bytes), the
// script stays whole and the page gets the text itself. Bytes that are not
// UTF-8 become U+FFFD; U+2028 and U+2029 are escaped as well.
std::string script_string_literal(std::string_view text);

// Replaces the window's location with `target`.
std::string location_replace_script(std::string_view target);

// Shows `text` in `status`, with its class "error" added or removed as
// `class_operation` ("add" or "remove") says.
std::string status_text_script(std::string_view text, std::string_view class_operation);

// Hides the spinner and shows `shown_text` as an error in `status` (or
// `estadoGeneral`).
std::string startup_error_script(std::string_view shown_text);

}  // namespace tarvelo
