/*
 * Reports setup as done without work, declines commands and ignores window events; a second start
 * of the program shows, restores and focuses the window "main" if it exists.
 */
#include "host/registrations.h"

namespace tarvelo {

platform::Result<void> setup_app(const platform::AppHandle&) {
  return {};
}

bool dispatch_command(const platform::Invoke&, const platform::Responder&) {
  return false;
}

void handle_window_event(const platform::Window&, const platform::WindowEvent&) {}

void handle_second_instance(const platform::AppHandle& app, std::vector<std::string>, std::string) {
  if (auto window = app.get_window("main")) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
}

}  // namespace tarvelo
