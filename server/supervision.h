// What runs beside the backend: the holder of the backend child, the
// supervisor that restarts it on exit code 75, the readiness probe that enters
// the point-of-sale application, and the rule of what closing the window stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/process.h"
#include "platform/platform.h"
#include "server/service.h"

namespace tarvelo {

// What the readiness probes share: only the newest probe goes on, and it
// counts its messages from the first of the starts whose probes it replaced.
struct ReadinessClock {
  std::uint64_t newest = 0;  // ticket of the newest probe
  bool waiting = false;      // the newest probe has not yet seen the port answer
  std::chrono::steady_clock::time_point started{};
  std::size_t next_message = 0;
};

// Managed state of the application. `mutex` guards all of it and is never
// held while anything slow runs.
struct BackendProcess {
  std::mutex mutex;
  std::optional<os::Process> child;
  ReadinessClock readiness;
  // Set by the close rule: a start that lands later stops its child and
  // stores nothing, so no backend outlives a window that was closed.
  bool closed = false;
};

// Stops a child by force and collects its end; a killed child ends at once.
void stop_backend_child(os::Process& child);

inline constexpr std::uint16_t kBackendPort = 3000;
// The exit code with which the backend asks to be started again.
inline constexpr int kRestartExitCode = 75;

// ---------------------------------------------------------------------------
// Supervisor

struct SupervisorSeams {
  Sleeper sleep = real_sleep;
  std::function<std::expected<void, std::string>()> restart;
  // The backend is gone for good: a failed restart's message, or the text
  // for a child that ended otherwise. Either is shown on the splash page.
  std::function<void(const std::string& message)> show_error;
  std::function<void(const std::string& shown_text)> show_stopped;
  std::function<void(std::string_view)> log;
};
// Ticks every 500 ms over whatever child `backend` holds at that moment; ends
// when it is empty, or once the child it took out has ended (after one
// restart for exit code 75).
void supervise_backend_with(BackendProcess& backend, const SupervisorSeams& seams);
// The supervisor thread's body: restarts through start_backend.
void supervise_backend(const platform::AppHandle& app);

// ---------------------------------------------------------------------------
// Readiness probe

struct ReadinessMessage {
  long long after_seconds;
  std::string_view text;
  std::string_view class_operation;
};
extern const ReadinessMessage kReadinessMessages[3];

// The script that writes a readiness message into the page's `status`.
std::string readiness_script(const ReadinessMessage& message);
// "http://localhost:<port>": where the window enters the point-of-sale application.
std::string backend_address(std::uint16_t port);
// The script that replaces the window's location with that address.
std::string enter_backend_script(std::uint16_t port);

struct ReadinessSeams {
  std::function<bool(std::uint16_t port)> connect;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  Sleeper sleep = real_sleep;
  // Evaluates in the window "main"; false when there is no such window.
  std::function<bool(const std::string& script)> eval_main;
};
// A new probe's ticket. It makes every older probe end without navigating,
// and takes over the clock of one that was still waiting.
std::uint64_t claim_readiness(BackendProcess& backend, std::chrono::steady_clock::time_point now);
void await_backend_ready_with(BackendProcess& backend,
                              std::uint64_t ticket,
                              const ReadinessSeams& seams,
                              std::uint16_t port);
// The readiness thread's body, over the app's BackendProcess.
void await_backend_ready(const platform::AppHandle& app, std::uint16_t port);

// ---------------------------------------------------------------------------
// Window close

struct CloseSeams {
  std::function<std::optional<ServiceState>()> query = query_server_service;
  std::function<void(std::string_view)> log;
};
// What closing the window stops: the child, unless the service runs. Also run
// before a termination signal ends the shell.
void apply_close_rule(BackendProcess& backend, const CloseSeams& seams);
void apply_close_rule(BackendProcess& backend);
void handle_window_event_with(BackendProcess& backend,
                              const CloseSeams& seams,
                              std::string_view window_label,
                              platform::WindowEvent::Kind event);
// The platform's listener gets no application handle, so program start binds
// the BackendProcess that it manages:
//   auto backend = std::make_shared<BackendProcess>();
//   builder.manage(backend);
//   builder.on_window_event(window_event_handler(backend));
void handle_window_event(BackendProcess& backend,
                         const platform::Window& window,
                         const platform::WindowEvent& event);
platform::WindowEventListener window_event_handler(std::shared_ptr<BackendProcess> backend);

}  // namespace tarvelo
