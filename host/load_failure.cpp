/*
 * Turns a failed page load into one navigation away from it. The listener lets through failed
 * loads of the main window and wires the role reader, the log and the script evaluator into a
 * LoadFailureWorld. handle_load_failure then reads the role, asks load_failure_page for a
 * destination, logs the move and evaluates the navigation script. An empty destination means the
 * window stays where it is and nothing is logged.
 */
#include "host/load_failure.h"

#include "context/product.h"
#include "host/setup.h"
#include "host/startup/startup_error.h"
#include "host/startup/startup_log.h"
#include "os/text.h"
#include "pages/host_scripts.h"
#include "server/backend_env.h"
#include "server/supervision.h"

namespace tarvelo {
namespace {

constexpr std::string_view kMessage = "La página {} no abrió: {}.";
constexpr std::string_view kNameNotResolved = "no se encontró el nombre del servidor en la red";
constexpr std::string_view kConnectionFailed = "el servidor no aceptó la conexión";
constexpr std::string_view kBadResponse =
    "el servidor cortó la conexión o no respondió como un servidor web";
constexpr std::string_view kBadRedirect =
    "el servidor la redirigió a una dirección que no es http ni https";
constexpr std::string_view kOther = "la carga falló";

// Filled in order with the failed address, the engine's own detail and the destination page. The
// detail goes to the log alone; the page gets the wording chosen by reason_text.
constexpr std::string_view kFailedLine = "No se pudo cargar {} ({}): la ventana vuelve a {}";

std::string_view reason_text(platform::LoadFailure::Reason reason) {
  using Reason = platform::LoadFailure::Reason;
  // Other leaves the switch by break, so it shares the general text after it with any value that
  // has no case here.
  switch (reason) {
    case Reason::NameNotResolved:
      return kNameNotResolved;
    case Reason::ConnectionFailed:
      return kConnectionFailed;
    case Reason::BadResponse:
      return kBadResponse;
    case Reason::BadRedirect:
      return kBadRedirect;
    case Reason::Other:
      break;
  }
  return kOther;
}

bool is_own_page(std::string_view address) {
  return os::ascii_istarts_with(address, std::string(platform::kOwnScheme) + ":");
}

}  // namespace

std::string load_failure_message(const platform::LoadFailure& failure) {
  return os::fill(kMessage, failure.url, reason_text(failure.reason));
}

std::optional<FailurePage> load_failure_page(const platform::LoadFailure& failure,
                                             const std::optional<ModoConfig>& role) {
  // A redirect may fail at an own address; the load was still the server's.
  if (failure.reason != platform::LoadFailure::Reason::BadRedirect && is_own_page(failure.url))
    return std::nullopt;
  const std::string message = load_failure_message(failure);
  // Every value encoded: the query reaches the page exactly, and the address
  // holds nothing that would end it early in the script.
  if (role && role->modo == kTerminalRole) {
    // The terminal page gets two parameters: fallo, the sentence to show, and s, the stored server
    // address. s comes from the role record and not from the failed address, which may be a deeper
    // page or a redirect's target. A record without an address gives an empty s.
    return FailurePage{
        kConnectingPage,
        platform::own_page_url(std::string(kConnectingPage) + "?fallo=" + percent_encode(message) +
                               "&s=" + percent_encode(role->servidor.value_or("")))};
  }
  // Reached for a server and also when no role could be read. The retry address is built from the
  // backend port, whatever address failed.
  return FailurePage{kSplashPage, platform::own_page_url(splash_error_page(
                                      startup_error_text(message), backend_address(kBackendPort)))};
}

void handle_load_failure(const LoadFailureWorld& world, const platform::LoadFailure& failure) {
  std::optional<FailurePage> page = load_failure_page(failure, world.read_role());
  if (!page)
    return;
  // Written before the script is evaluated, so the log has the failure even when the window does
  // not take the script.
  world.log(os::fill(kFailedLine, failure.url, failure.detail, page->page));
  world.eval(location_replace_script(page->address));
}

platform::WindowEventListener load_failure_listener() {
  return [](const platform::Window& window, const platform::WindowEvent& event) {
    // Both conditions come first because event.load_failure is read below for LoadFailed events
    // alone, and other windows must not be sent to these pages.
    if (event.kind != platform::WindowEvent::Kind::LoadFailed || window.label() != kMainWindowLabel)
      return;
    LoadFailureWorld world;
    world.read_role = [app = window.app()] { return read_mode_config(app); };
    world.log = [](std::string_view line) { log_startup(line); };
    world.eval = [window](std::string script) { (void)window.eval(std::move(script)); };
    handle_load_failure(world, event.load_failure);
  };
}

}  // namespace tarvelo
