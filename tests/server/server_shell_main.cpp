// Test helper: the shell's window with the server role's backend start in its
// setup hook, assembled like the program itself, for end-to-end tests of the
// backend before the full program has its setup hook. With TARVELO_E2E_REPORT
// set to "http://127.0.0.1:<port>", it posts what the window shows (address,
// status text and classes, spinner) there every 200 ms. TARVELO_E2E_END_DELAY_MS
// holds the process that long once its window is destroyed, as a slow end of
// the platform would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "context/app_context.h"
#include "host/startup/startup_error.h"
#include "host/startup/startup_log.h"
#include "os/system.h"
#include "pages/page_store.h"
#include "platform/platform.h"
#include "server/backend_start.h"
#include "server/supervision.h"

namespace {

constexpr int kStartFailure = 101;

std::string report_script(const std::string& report_url) {
  return "(() => { const s = document.getElementById('status'); "
         "const sp = document.querySelector('.spinner'); "
         "const body = JSON.stringify({href: location.href, "
         "status: s ? s.textContent : null, "
         "classes: s ? s.className : null, colour: s ? getComputedStyle(s).color : null, "
         "spinner: sp ? getComputedStyle(sp).display : null}); "
         "fetch('" +
         report_url + "/state', {method: 'POST', mode: 'no-cors', body}).catch(() => {}); })()";
}

void report_loop(platform::AppHandle app, std::string url) {
  const std::string script = report_script(url);
  for (;;) {
    if (auto window = app.get_window("main"))
      (void)window->eval(script);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

int main() {
  auto context = tarvelo::build_app_context(tarvelo::embedded_page_store());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().c_str());
    return kStartFailure;
  }
  auto backend = std::make_shared<tarvelo::BackendProcess>();
  platform::Builder builder;
  builder.manage(backend);
  builder.on_window_event(tarvelo::window_event_handler(backend));
  const std::chrono::milliseconds end_delay(
      std::atoi(os::get_env("TARVELO_E2E_END_DELAY_MS").value_or("0").c_str()));
  builder.on_window_event([end_delay](const platform::Window&, const platform::WindowEvent& event) {
    if (event.kind == platform::WindowEvent::Kind::Destroyed)
      std::this_thread::sleep_for(end_delay);
  });
  builder.setup([](const platform::AppHandle& app) -> platform::Result<void> {
    if (auto url = os::get_env("TARVELO_E2E_REPORT"))
      std::thread(report_loop, app, *url).detach();
    if (auto started = tarvelo::start_backend(app); !started)
      tarvelo::show_startup_error(app, started.error());
    return {};
  });
  auto app = builder.build(*std::move(context));
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().c_str());
    return kStartFailure;
  }
  // Ends the process once the window is gone, as the program's watchdog does.
  std::thread([handle = app->handle(), end_delay] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!handle.get_window("main")) {
        std::this_thread::sleep_for(end_delay);
        std::fflush(nullptr);
        std::_Exit(0);
      }
    }
  }).detach();
  app->run();
}
