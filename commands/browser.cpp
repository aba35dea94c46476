#include "commands/browser.h"

#include <utility>

#include "host/startup/startup_log.h"
#include "os/text.h"

namespace tarvelo {
namespace {

constexpr std::string_view kSchemeRefusedText =
    "abrir_en_navegador rechazado (esquema no permitido): {}";
constexpr std::string_view kCharactersRefusedText =
    "abrir_en_navegador rechazado (caracteres no válidos)";
constexpr std::string_view kRundll32FailedText = "abrir_en_navegador falló con rundll32: {}";
constexpr std::string_view kCmdFailedText = "abrir_en_navegador falló también con cmd: {}";
// cmd expands %NAME% even inside quotes, so such an address would reach the
// browser with the user's environment in it.
constexpr std::string_view kCmdPercentText =
    "abrir_en_navegador no usa cmd: la dirección tiene \"%\" y cmd la cambiaría";
constexpr std::string_view kUrlHandler = "url.dll,FileProtocolHandler";
// The whole line after "cmd": start's first quoted argument is the title.
constexpr std::string_view kStartCommandLine = "/C start \"\" \"{}\"";

// U+0000..U+001F, U+0022, U+007F..U+009F. The text is UTF-8 (it came as a
// JSON string); returns the length of the refused sequence at `i`, or 0.
std::size_t refused_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x20 || b == 0x22 || b == 0x7f)
    return 1;
  if (b == 0xc2 && i + 1 < s.size()) {
    auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9f)
      return 2;
  }
  return 0;
}

}  // namespace

std::expected<std::string, AddressRefusal> check_browser_address(std::string_view url) {
  std::string address = os::trim_unicode_whitespace(url);
  if (!address.starts_with("https://") && !address.starts_with("http://"))
    return std::unexpected(AddressRefusal::Scheme);
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (refused_at(address, i) != 0)
      return std::unexpected(AddressRefusal::Characters);
  }
  return address;
}

os::LaunchOptions rundll32_launch(const std::string& address) {
  os::LaunchOptions options;
  options.program = "rundll32";
  options.args = {std::string(kUrlHandler), address};
  options.stdin_null = false;
  return options;
}

os::LaunchOptions cmd_launch(const std::string& address) {
  os::LaunchOptions options;
  options.program = "cmd";
  options.raw_command_line = os::fill(kStartCommandLine, address);
  options.stdin_null = false;
  return options;
}

bool open_in_browser(std::string_view url, const StartProgram& start) {
  auto address = check_browser_address(url);
  if (!address) {
    // The log writes control characters in the address as escapes.
    if (address.error() == AddressRefusal::Scheme)
      log_startup(os::fill(kSchemeRefusedText, os::trim_unicode_whitespace(url)));
    else
      log_startup(kCharactersRefusedText);
    return false;
  }
  auto first = start(rundll32_launch(*address));
  if (first)
    return true;
  log_startup(os::fill(kRundll32FailedText, os::utf8_lossy(first.error())));
  if (address->find('%') != std::string::npos) {
    log_startup(kCmdPercentText);
    return false;
  }
  auto second = start(cmd_launch(*address));
  if (second)
    return true;
  log_startup(os::fill(kCmdFailedText, os::utf8_lossy(second.error())));
  return false;
}

std::expected<bool, std::string> abrir_en_navegador(const std::string& url) {
  // The answer never waits for the launcher; its end is collected in the background.
  return open_in_browser(url, os::launch_detached);
}

}  // namespace tarvelo
