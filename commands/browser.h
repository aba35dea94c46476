// abrir_en_navegador: a web link opened in the computer's default browser
// through rundll32, or through cmd's start when rundll32 cannot be started.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "os/process.h"

namespace tarvelo {

enum class AddressRefusal { Scheme, Characters };

// The trimmed address, or why it may not go to a launcher: only lower-case
// http:// and https:// pass, and no control character or double quote, which
// could end the quoted address on cmd's line.
std::expected<std::string, AddressRefusal> check_browser_address(std::string_view url);

os::LaunchOptions rundll32_launch(const std::string& address);
// The whole line after "cmd" as one verbatim piece: /C start "" "<address>".
os::LaunchOptions cmd_launch(const std::string& address);

// Starts a program without waiting for it; the error is the system's text.
using StartProgram = std::function<std::expected<void, std::string>(const os::LaunchOptions&)>;

// Whether a launcher was started; refusals and failures go to the log.
bool open_in_browser(std::string_view url, const StartProgram& start);

// The command body; it never answers an error.
std::expected<bool, std::string> abrir_en_navegador(const std::string& url);

}  // namespace tarvelo
