// The shell never lives on without its window: a process whose window "main"
// never came or has gone would keep the single-instance lock and block every
// later start. The watchdog ends such a process; a second start that finds no
// live window schedules a fresh start and ends this one.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/process.h"
#include "platform/platform.h"

namespace tarvelo {

inline constexpr int kWindowLooks = 150;
inline constexpr std::chrono::milliseconds kWindowLookPause{100};
inline constexpr std::chrono::milliseconds kWindowWatchPause{2000};
inline constexpr int kWindowNeverCameExitCode = 1;
inline constexpr int kWindowGoneExitCode = 0;

// What the watchdog sees and does, so tests can drive its clock.
struct WatchdogWorld {
  std::function<bool()> main_window_exists;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::string_view line)> log;
  // Asks for the end of the process; returns at once.
  std::function<void(int code)> exit;
};

// Waits up to 150 looks 100 ms apart for the window, then looks every 2 s;
// returns after asking for the end of the process (1: never came, 0: gone).
void run_watchdog(const WatchdogWorld& world);

// Body of the detached watchdog thread, on the window "main".
void watch_main_window(platform::AppHandle app);

// The start-up log's line for an end of a window's web process (reloaded, or
// given up and the window closed); nothing for other window events.
std::optional<std::string> web_process_line(std::string_view window_label,
                                            const platform::WindowEvent& event);
// Window-event listener: writes those lines, since the window stays blank and
// the process would end without a trace otherwise.
void log_web_process_event(const platform::Window& window, const platform::WindowEvent& event);

// The second-instance rule's view of the running instance.
struct SecondInstanceWorld {
  // Nothing when there is no window "main"; else its answer to "visible?".
  std::function<std::optional<platform::Result<bool>>()> ask_main_window_visible;
  // Show, un-minimise, focus; errors are ignored.
  std::function<void()> show_main_window;
  std::function<void()> unminimize_main_window;
  std::function<void()> focus_main_window;
  std::function<std::expected<std::filesystem::path, std::string>()> current_exe;
  // Starts a program without waiting; the error is the system's text.
  std::function<std::expected<void, std::string>(const os::LaunchOptions&)> start;
  std::function<void(std::string_view line)> log;
  std::function<void(int code)> exit;
};

// cmd /C timeout /T 2 /NOBREAK >nul & start "" "<exe>", the line handed over
// verbatim, plainly, in the shell's own environment and folder.
os::LaunchOptions relaunch_launch(const std::filesystem::path& exe);

void run_second_instance(const SecondInstanceWorld& world);

// The single-instance callback; the arguments and folder of the second start
// never matter.
void handle_second_instance(const platform::AppHandle& app,
                            std::vector<std::string> args,
                            std::string cwd);

}  // namespace tarvelo
