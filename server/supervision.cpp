/*
 * Watches the backend process, leads the main window into it once its port accepts connections,
 * and decides what closing the window stops. The supervisor, the readiness probe and the close
 * rule share one BackendProcess, and its child and readiness clock are used here under its mutex,
 * which is released before sleeping, connecting, logging or running a script. A probe needs a
 * ticket from claim_readiness first; a newer claim or end_readiness makes that ticket stale. The
 * functions that take seams hold the logic, and thin wrappers bind them to the real window, log
 * and network.
 */
#include "server/supervision.h"

#include <system_error>
#include <thread>

#include "context/product.h"
#include "host/startup/startup_error.h"
#include "host/startup/startup_log.h"
#include "os/net.h"
#include "os/text.h"
#include "pages/host_scripts.h"
#include "server/backend_start.h"

namespace tarvelo {
namespace {

constexpr std::chrono::milliseconds kSupervisorTick{500};
constexpr std::chrono::milliseconds kRestartPause{500};
constexpr std::chrono::milliseconds kEarlyProbePause{300};
constexpr std::chrono::milliseconds kLateProbePause{2000};
constexpr long long kEarlyProbeSeconds = 60;
constexpr std::string_view kBackendAddress = "http://localhost:{}";
constexpr std::string_view kEndedWithCode = "El proceso del backend terminó con código {}";
constexpr std::string_view kEndedBySignal = "El proceso del backend terminó por la señal {}";
constexpr std::string_view kStoppedWithCode =
    "El servidor local se detuvo (código {}). Reiniciá Tarvelo.";
constexpr std::string_view kStoppedBySignal =
    "El servidor local se detuvo (señal {}). Reiniciá Tarvelo.";
constexpr std::string_view kClosedWithService =
    "Ventana cerrada: el servicio TarveloServidor queda corriendo. Las terminales siguen operando.";
constexpr std::string_view kDestroyed =
    "Ventana '{}' DESTRUIDA (sin pedido de cierre: WebView2 caído, cierre del sistema operativo o "
    "fin de proceso)";

// The lock, or nothing when it cannot be taken; the caller then leaves the record alone.
std::optional<std::unique_lock<std::mutex>> take(BackendProcess& backend) {
  // Locking a std::mutex reports failure by throwing; turned into an empty result, it lets the
  // loops below end with a plain return. On success the lock moves to the caller and lasts as long
  // as its variable.
  try {
    return std::unique_lock<std::mutex>(backend.mutex);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Tests whether a code is present, not its value, so exit code 0 is reported as a code and not as
// a signal.
std::string ended_line(const os::ExitStatus& status) {
  return status.code ? os::fill(kEndedWithCode, std::to_string(*status.code))
                     : os::fill(kEndedBySignal, std::to_string(status.signal));
}

std::string stopped_text(const os::ExitStatus& status) {
  return status.code ? os::fill(kStoppedWithCode, std::to_string(*status.code))
                     : os::fill(kStoppedBySignal, std::to_string(status.signal));
}

// No probe waits any more: nothing would answer it, and its texts would cover
// the reason shown.
void end_readiness(BackendProcess& backend) {
  auto lock = take(backend);
  if (!lock)
    return;
  // Makes the ticket in use stale: a probe holding 3 finds 4 and returns. With waiting cleared,
  // the next claim starts a new clock and begins again at the first message.
  ++backend.readiness.newest;
  backend.readiness.waiting = false;
}

// Takes the window to the splash page, which shows `text` as the error
// display does; no retry is offered, as nothing would answer it.
void show_on_splash(const platform::AppHandle& app, const std::string& text) {
  if (auto window = app.get_window(kMainWindowLabel)) {
    const std::string page = platform::own_page_url(splash_error_page(text));
    (void)window->eval(location_replace_script(page));
  }
}

CloseSeams real_close_seams() {
  CloseSeams seams;
  seams.log = [](std::string_view line) { log_startup(line); };
  return seams;
}

}  // namespace

// Must stay in rising order of seconds, as the probe walks it with a single index.
const ReadinessMessage kReadinessMessages[3] = {
    {10, "Esto está tardando más de lo normal\u2026", "remove"},
    {40,
     "Primer arranque después de una actualización: puede tardar un par de minutos. No cierres la "
     "ventana.",
     "remove"},
    {180,
     "El sistema todavía no responde. Seguimos intentando: si no abre en unos minutos, cerrá y "
     "volvé a abrir Tarvelo; si persiste, contactá soporte.",
     "add"},
};

// The wait is bounded, so a process that does not end cannot hold up the close for longer than two
// seconds.
void stop_backend_child(os::Process& child) {
  (void)child.kill();
  // Reaps it, so no zombie is left behind.
  (void)child.wait_for(std::chrono::seconds(2));
}

// Follows one child to its end and then returns; it does not itself go on to watch the process
// that restart begins.
void supervise_backend_with(BackendProcess& backend, const SupervisorSeams& seams) {
  for (;;) {
    // Sleeps without the lock, so the close rule can take the child between ticks.
    seams.sleep(kSupervisorTick);
    std::optional<os::ExitStatus> ended;
    {
      // No child means that someone else took it, as apply_close_rule does, so the loop leaves
      // without reporting a stop.
      auto lock = take(backend);
      if (!lock || !backend.child)
        return;
      auto status = backend.child->try_wait();
      // Still running and a failed query are treated alike: look again at the next tick. Leaving
      // the block releases the lock.
      if (!status || !*status)
        continue;
      ended = **status;
      // Dropping it closes our handles; the process has already ended.
      backend.child.reset();
    }
    seams.log(ended_line(*ended));
    // An end by signal has no code, so it cannot match and falls through to the stopped text.
    if (ended->code == kRestartExitCode) {
      seams.sleep(kRestartPause);
      if (auto r = seams.restart(); !r) {
        end_readiness(backend);
        seams.show_error(r.error());
      }
      return;
    }
    // Comes before the text is shown, as a probe still current would go on putting its waiting
    // messages over it.
    end_readiness(backend);
    seams.show_stopped(stopped_text(*ended));
    return;
  }
}

void supervise_backend(const platform::AppHandle& app) {
  auto* backend = app.try_state<BackendProcess>();
  if (!backend)
    return;
  SupervisorSeams seams;
  // The lambdas hold `app` by reference, which works because the loop runs inside this call.
  seams.restart = [&app] { return start_backend(app); };
  seams.show_error = [&app](const std::string& message) {
    show_startup_error(app, message);
    show_on_splash(app, startup_error_text(message));
  };
  seams.show_stopped = [&app](const std::string& text) { show_on_splash(app, text); };
  seams.log = [](std::string_view line) { log_startup(line); };
  supervise_backend_with(*backend, seams);
}

std::string readiness_script(const ReadinessMessage& message) {
  return status_text_script(message.text, message.class_operation);
}

std::string backend_address(std::uint16_t port) {
  return os::fill(kBackendAddress, std::to_string(port));
}

std::string enter_backend_script(std::uint16_t port) {
  return location_replace_script(backend_address(port));
}

// A claim made while a wait is under way keeps its start time and message position, so a restart
// does not show the 10-second text again; only the ticket is new.
std::uint64_t claim_readiness(BackendProcess& backend, std::chrono::steady_clock::time_point now) {
  auto lock = take(backend);
  if (!lock)
    return 0;
  ReadinessClock& clock = backend.readiness;
  if (!clock.waiting) {
    clock.started = now;
    clock.next_message = 0;
    clock.waiting = true;
  }
  return ++clock.newest;
}

// Each pass tries the port, shows at most one message and sleeps. It ends on a connection, a stale
// ticket or a lock that cannot be taken.
void await_backend_ready_with(BackendProcess& backend,
                              std::uint64_t ticket,
                              const ReadinessSeams& seams,
                              std::uint16_t port) {
  ReadinessClock& clock = backend.readiness;
  // The lock while this is still the newest probe; nothing once a newer one began.
  auto still_newest = [&]() -> std::optional<std::unique_lock<std::mutex>> {
    auto lock = take(backend);
    if (lock && clock.newest == ticket)
      return lock;
    return std::nullopt;
  };
  for (;;) {
    std::chrono::steady_clock::time_point started;
    {
      auto lock = still_newest();
      if (!lock)
        return;
      // Copied out so that the connection attempt runs without the lock.
      started = clock.started;
    }
    if (seams.connect(port)) {
      {
        // Checked again because a newer probe may have begun during the attempt; the old one must
        // not move the window then.
        auto lock = still_newest();
        if (!lock)
          return;
        clock.waiting = false;
      }
      (void)seams.eval_main(enter_backend_script(port));
      return;
    }
    // Whole seconds, rounded down: at 10.9 s this is 10, which is not above 10, so the first
    // message waits for 11.
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(seams.now() - started).count();
    std::optional<std::size_t> due;
    {
      auto lock = still_newest();
      if (!lock)
        return;
      // Advanced under the lock, one step a pass: if 50 s have gone by with none shown, this pass
      // gives the 10-second text and the next the 40-second one.
      std::size_t& next = clock.next_message;
      // Due once: shown or not, the next message is the one after it.
      if (next < std::size(kReadinessMessages) && elapsed > kReadinessMessages[next].after_seconds)
        due = next++;
    }
    if (due)
      (void)seams.eval_main(readiness_script(kReadinessMessages[*due]));
    // At 59 s the pause is still 300 ms; from 60 s on it is 2 s.
    seams.sleep(elapsed < kEarlyProbeSeconds ? kEarlyProbePause : kLateProbePause);
  }
}

void await_backend_ready(const platform::AppHandle& app, std::uint16_t port) {
  ReadinessSeams seams;
  seams.connect = [](std::uint16_t p) { return os::tcp_connect("127.0.0.1", p); };
  seams.eval_main = [&app](const std::string& script) {
    auto window = app.get_window(kMainWindowLabel);
    if (!window)
      return false;
    (void)window->eval(script);
    return true;
  };
  // Without a registered record the probe runs on this local one, whose ticket no other caller can
  // make stale.
  BackendProcess unmanaged;
  BackendProcess* backend = app.try_state<BackendProcess>();
  if (!backend)
    backend = &unmanaged;
  await_backend_ready_with(*backend, claim_readiness(*backend, seams.now()), seams, port);
}

// With the service running, a child is left where it is and only a line is logged; otherwise it is
// taken and stopped.
void apply_close_rule(BackendProcess& backend, const CloseSeams& seams) {
  const bool service_runs = seams.query() == ServiceState::Corriendo;
  std::optional<os::Process> child;
  {
    auto lock = take(backend);
    if (lock) {
      backend.closed = true;
      // Taken out under the lock, stopped after it: the supervisor finds no child and reports
      // nothing, and the wait of up to two seconds blocks nobody else. If the lock fails, nothing
      // is stopped.
      if (!service_runs)
        child.swap(backend.child);
    }
  }
  if (service_runs)
    seams.log(kClosedWithService);
  if (child)
    stop_backend_child(*child);
}

void apply_close_rule(BackendProcess& backend) {
  apply_close_rule(backend, real_close_seams());
}

void handle_window_event_with(BackendProcess& backend,
                              const CloseSeams& seams,
                              std::string_view window_label,
                              platform::WindowEvent::Kind event) {
  // Only a close request applies the close rule; a destroyed window is logged and the child is not
  // touched.
  switch (event) {
    case platform::WindowEvent::Kind::CloseRequested:
      apply_close_rule(backend, seams);
      return;
    case platform::WindowEvent::Kind::Destroyed:
      seams.log(os::fill(kDestroyed, window_label));
      return;
    case platform::WindowEvent::Kind::LoadFailed:
    case platform::WindowEvent::Kind::WebProcessCrashed:
    case platform::WindowEvent::Kind::WebProcessGaveUp:
      return;
  }
}

void handle_window_event(BackendProcess& backend,
                         const platform::Window& window,
                         const platform::WindowEvent& event) {
  handle_window_event_with(backend, real_close_seams(), window.label(), event.kind);
}

platform::WindowEventListener window_event_handler(std::shared_ptr<BackendProcess> backend) {
  // The listener holds the shared pointer by value, so the record lives at least as long as the
  // listener does.
  return [backend](const platform::Window& window, const platform::WindowEvent& event) {
    handle_window_event(*backend, window, event);
  };
}

}  // namespace tarvelo
