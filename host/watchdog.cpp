#include "host/watchdog.h"

#include <thread>
#include <utility>

#include "context/product.h"
#include "host/startup/startup_log.h"
#include "os/system.h"
#include "os/text.h"

namespace tarvelo {
namespace {

constexpr std::string_view kNeverCameLine =
    "La ventana principal NUNCA se creó (WebView2 no arrancó): se cierra el proceso en vez de "
    "quedar zombi bloqueando los próximos arranques.";
constexpr std::string_view kGoneLine =
    "La ventana principal desapareció (WebView2 caído o cerrado): se cierra el proceso para no "
    "bloquear el próximo arranque.";
constexpr std::string_view kFocusedLine =
    "Se rechazó una segunda instancia y se enfocó la ventana existente";
constexpr std::string_view kRelaunchFailedLine = "No se pudo programar el relanzamiento: {}";
constexpr std::string_view kRelaunchLine = "Relanzamiento programado en 2 s";
constexpr std::string_view kNoLiveWindowLine =
    "Se pidió abrir la app y esta instancia no tiene una ventana VIVA (WebView caído): se cierra "
    "para liberar el candado y vuelve a abrirse sola.";

constexpr std::string_view kReloadedLine =
    "El proceso web de la ventana {} terminó ({}): se recarga la página en {} s (recarga {}).";
constexpr std::string_view kGaveUpLine =
    "El proceso web de la ventana {} terminó {} veces seguidas ({}): se cierra la ventana para "
    "que el próximo arranque empiece de cero.";
constexpr std::string_view kCrashed = "falló";
constexpr std::string_view kMemoryLimit = "superó su límite de memoria";
constexpr std::string_view kTerminated = "lo terminaron";

constexpr std::string_view kCommandInterpreter = "cmd";
constexpr std::string_view kRelaunchCommandLine =
    "/C timeout /T 2 /NOBREAK >nul & start \"\" \"{}\"";
constexpr int kSecondInstanceExitCode = 0;

void sleep_for(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

std::string_view crash_text(platform::WindowEvent::Crash why) {
  switch (why) {
    case platform::WindowEvent::Crash::MemoryLimit:
      return kMemoryLimit;
    case platform::WindowEvent::Crash::Terminated:
      return kTerminated;
    case platform::WindowEvent::Crash::Crashed:
      break;
  }
  return kCrashed;
}

// Seconds with one decimal only when they have one: "2", "0,5".
std::string seconds_text(std::chrono::milliseconds pause) {
  const auto ms = pause.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 >= 100)
    text += "," + std::to_string(ms % 1000 / 100);
  return text;
}

}  // namespace

std::optional<std::string> web_process_line(std::string_view window_label,
                                            const platform::WindowEvent& event) {
  const std::string label = os::utf8_lossy(window_label);
  const std::string_view why = crash_text(event.why);
  switch (event.kind) {
    case platform::WindowEvent::Kind::WebProcessCrashed:
      return os::fill(kReloadedLine, label, why, seconds_text(event.reload_in),
                      std::to_string(event.crashes));
    case platform::WindowEvent::Kind::WebProcessGaveUp:
      return os::fill(kGaveUpLine, label, std::to_string(event.crashes), why);
    case platform::WindowEvent::Kind::CloseRequested:
    case platform::WindowEvent::Kind::Destroyed:
    case platform::WindowEvent::Kind::LoadFailed:
      break;
  }
  return std::nullopt;
}

void log_web_process_event(const platform::Window& window, const platform::WindowEvent& event) {
  if (auto line = web_process_line(window.label(), event))
    log_startup(*line);
}

void run_watchdog(const WatchdogWorld& world) {
  bool appeared = false;
  for (int look = 1; look <= kWindowLooks; ++look) {
    if (world.main_window_exists()) {
      appeared = true;
      break;
    }
    // No pause after the last look: 150 looks have 149 pauses between them, so giving up comes
    // after 14.9 s.
    if (look < kWindowLooks)
      world.sleep(kWindowLookPause);
  }
  if (!appeared) {
    world.log(kNeverCameLine);
    world.exit(kWindowNeverCameExitCode);
    return;
  }
  // The window was seen just before, so the pause comes first; its loss is noticed at the next
  // look, up to 2 s later.
  do {
    world.sleep(kWindowWatchPause);
  } while (world.main_window_exists());
  world.log(kGoneLine);
  world.exit(kWindowGoneExitCode);
}

void watch_main_window(platform::AppHandle app) {
  WatchdogWorld world;
  world.main_window_exists = [&app] { return app.get_window(kMainWindowLabel).has_value(); };
  world.sleep = sleep_for;
  world.log = [](std::string_view line) { log_startup(line); };
  world.exit = [&app](int code) { app.exit(code); };
  run_watchdog(world);
}

os::LaunchOptions relaunch_launch(const std::filesystem::path& exe) {
  os::LaunchOptions options;
  options.program = std::string(kCommandInterpreter);
  options.raw_command_line = os::fill(kRelaunchCommandLine, os::path_to_utf8(exe));
  options.stdin_null = false;
  return options;
}

void run_second_instance(const SecondInstanceWorld& world) {
  std::optional<platform::Result<bool>> visible = world.ask_main_window_visible();
  if (visible && visible->has_value()) {
    world.log(kFocusedLine);
    world.show_main_window();
    world.unminimize_main_window();
    world.focus_main_window();
    return;
  }
  if (auto exe = world.current_exe()) {
    if (auto started = world.start(relaunch_launch(*exe)); !started)
      world.log(os::fill(kRelaunchFailedLine, os::utf8_lossy(started.error())));
    else
      world.log(kRelaunchLine);
  }
  world.log(kNoLiveWindowLine);
  world.exit(kSecondInstanceExitCode);
}

void handle_second_instance(const platform::AppHandle& app, std::vector<std::string>, std::string) {
  auto window = [&app] { return app.get_window(kMainWindowLabel); };
  SecondInstanceWorld world;
  world.ask_main_window_visible = [&]() -> std::optional<platform::Result<bool>> {
    auto w = window();
    if (!w)
      return std::nullopt;
    return w->is_visible();
  };
  world.show_main_window = [&] {
    if (auto w = window())
      (void)w->show();
  };
  world.unminimize_main_window = [&] {
    if (auto w = window())
      (void)w->unminimize();
  };
  world.focus_main_window = [&] {
    if (auto w = window())
      (void)w->set_focus();
  };
  world.current_exe = [] { return os::current_exe(); };
  // Not waited for: it must outlive this instance, which ends right away.
  world.start = os::launch_detached;
  world.log = [](std::string_view line) { log_startup(line); };
  world.exit = [&app](int code) { app.exit(code); };
  run_second_instance(world);
}

}  // namespace tarvelo
