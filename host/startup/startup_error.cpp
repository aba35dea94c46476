#include "host/startup/startup_error.h"

#include "context/product.h"
#include "host/startup/startup_log.h"
#include "os/text.h"
#include "pages/host_scripts.h"

namespace tarvelo {
namespace {

constexpr std::string_view kLogLine = "Error de arranque recuperable: {}";
constexpr std::string_view kShownText = "No se pudo iniciar Tarvelo. {}";
constexpr std::string_view kReinstall = "Reinstalá";
constexpr std::string_view kReviewOrReinstall = "Revisá la instalación o reinstalá";

}  // namespace

std::string startup_error_text(std::string_view message) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t found = message.find(kReinstall, at);
    if (found == std::string_view::npos)
      break;
    out.append(message.substr(at, found - at));
    out.append(kReviewOrReinstall);
    at = found + kReinstall.size();
  }
  out.append(message.substr(at));
  return os::fill(kShownText, out);
}

void show_startup_error(const platform::AppHandle& app, std::string_view message) {
  log_startup(os::fill(kLogLine, message));
  auto window = app.get_window(kMainWindowLabel);
  if (!window)
    return;
  (void)window->eval(startup_error_script(startup_error_text(message)));
}

}  // namespace tarvelo
