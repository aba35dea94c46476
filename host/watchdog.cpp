#include "host/watchdog.h"

#include <thread>
#include <utility>

#include "host/startup_log.h"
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
constexpr std::string_view kRelaunchFailedLine = "No se pudo programar el relanzamiento: ";
constexpr std::string_view kRelaunchLine = "Relanzamiento programado en 2 s";
constexpr std::string_view kNoLiveWindowLine =
    "Se pidió abrir la app y esta instancia no tiene una ventana VIVA (WebView caído): se cierra "
    "para liberar el candado y vuelve a abrirse sola.";

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kCommandInterpreter = "cmd";
constexpr std::string_view kRelaunchPrefix = "/C timeout /T 2 /NOBREAK >nul & start \"\" \"";
constexpr int kSecondInstanceExitCode = 0;

void sleep_for(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

}  // namespace

void run_watchdog(const WatchdogWorld& world) {
  bool appeared = false;
  for (int look = 1; look <= kWindowLooks; ++look) {
    if (world.main_window_exists()) {
      appeared = true;
      break;
    }
    if (look < kWindowLooks)
      world.sleep(kWindowLookPause);
  }
  if (!appeared) {
    world.log(kNeverCameLine);
    world.exit(kWindowNeverCameExitCode);
    return;
  }
  do {
    world.sleep(kWindowWatchPause);
  } while (world.main_window_exists());
  world.log(kGoneLine);
  world.exit(kWindowGoneExitCode);
}

void watch_main_window(platform::AppHandle app) {
  WatchdogWorld world;
  world.main_window_exists = [&app] { return app.get_window(kMainWindow).has_value(); };
  world.sleep = sleep_for;
  world.log = [](std::string_view line) { log_startup(line); };
  world.exit = [&app](int code) { app.exit(code); };
  run_watchdog(world);
}

os::LaunchOptions relaunch_launch(const std::filesystem::path& exe) {
  os::LaunchOptions options;
  options.program = std::string(kCommandInterpreter);
  options.raw_command_line = std::string(kRelaunchPrefix) + exe.string() + "\"";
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
      world.log(std::string(kRelaunchFailedLine) + os::utf8_lossy(started.error()));
    else
      world.log(kRelaunchLine);
  }
  world.log(kNoLiveWindowLine);
  world.exit(kSecondInstanceExitCode);
}

void handle_second_instance(const platform::AppHandle& app, std::vector<std::string>, std::string) {
  auto window = [&app] { return app.get_window(kMainWindow); };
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
