/*
 * Runs the readiness probe, the supervisor and the close rule against a BackendProcess, with test
 * functions in place of their seams. The probe tests use a virtual clock that moves only when the
 * probe pauses, so minutes of waiting cost no real time. The supervisor and close tests start real
 * child processes instead, and so need short real sleeps or an explicit kill. Expected log lines
 * and page scripts are compared as whole texts, so rewording one in the program means changing it
 * here too.
 */
#include <thread>

#include <gtest/gtest.h>

#include "server/supervision.h"
#include "server/supervision_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/sample_programs.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;
using ::tarvelo::testing::program_exiting_with;
using ::tarvelo::testing::program_running_on;
using ::tarvelo::testing::spawn;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A probe driven by a clock that only its own pauses move. Runs after the
// first continue the clock where the one before left it.
struct ProbeRun {
  // Measured from `start`: connection attempts fail before this moment and succeed from it on, so
  // 0ms lets the first attempt through.
  std::chrono::milliseconds answer_at = 0ms;
  std::chrono::milliseconds window_from = 0ms;  // no window "main" before
  // A newer probe begins then (a restart), and its ticket is kept.
  std::optional<std::chrono::milliseconds> newer_at;
  // While this holds a ticket the sleep seam claims no other, so a test that wants a further
  // restart has to empty it first.
  std::optional<std::uint64_t> newer;

  // Kept from run to run, so the readiness clock in it passes from one probe to the next.
  std::shared_ptr<BackendProcess> backend = std::make_shared<BackendProcess>();
  Clock::time_point start{};
  Clock::time_point t{};
  struct Shown {
    std::chrono::milliseconds at;
    std::string script;
  };
  // Scripts that reached a window, with their virtual time; a script sent while there is no window
  // is not recorded.
  std::vector<Shown> shown;
  std::vector<std::chrono::milliseconds> pauses;

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start);
  }
  void run() { run_as(claim_readiness(*backend, t)); }
  // Takes a ticket claimed earlier, as the thread of a restarted backend would. run() claims its
  // own at the current virtual time.
  void run_as(std::uint64_t ticket) {
    ReadinessSeams seams;
    seams.now = [this] { return t; };
    // The clock moves before the check, so the newer claim lands at the end of a pause. With 300
    // ms pauses and newer_at at 5 s, that is 5.1 s.
    seams.sleep = [this](std::chrono::milliseconds d) {
      pauses.push_back(d);
      t += d;
      if (newer_at && !newer && elapsed() >= *newer_at)
        newer = claim_readiness(*backend, t);
    };
    seams.connect = [this](std::uint16_t port) {
      EXPECT_EQ(port, 3000);
      return elapsed() >= answer_at;
    };
    seams.eval_main = [this](const std::string& script) {
      if (elapsed() < window_from)
        return false;
      shown.push_back({elapsed(), script});
      return true;
    };
    await_backend_ready_with(*backend, ticket, seams, 3000);
  }
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (auto& s : shown)
      out.push_back(s.script);
    return out;
  }
};

const std::string kEnter = "window.location.replace(\"http://localhost:3000\")";

TEST(Readiness, MessagesFollowTheWholeSecondsWaited) {
  const auto m = [](int i) { return readiness_script(kReadinessMessages[i]); };
  EXPECT_EQ(m(0),
            "document.getElementById('status').textContent = \"Esto está tardando más de lo "
            "normal\u2026\"; document.getElementById('status').classList.remove('error');");
  EXPECT_TRUE(m(2).ends_with("classList.add('error');"));
  EXPECT_EQ(enter_backend_script(3000), kEnter);

  // In the 10.9 s case the attempt at 10.8 s fails and the one at 11.1 s succeeds. A message would
  // be due by then, but the answered port comes first and only the navigation is sent.
  struct Case {
    std::chrono::milliseconds answer_at;
    std::vector<std::string> expected;
  } cases[] = {
      {0ms, {kEnter}},
      {10'900ms, {kEnter}},
      {45s, {m(0), m(1), kEnter}},
      {200s, {m(0), m(1), m(2), kEnter}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer_at.count());
    ProbeRun run;
    run.answer_at = c.answer_at;
    run.run();
    EXPECT_EQ(run.scripts(), c.expected);
  }
}

TEST(Readiness, ThresholdsAndPauses) {
  ProbeRun run;
  run.answer_at = 200s;
  run.run();
  // Three messages and the navigation; an assertion, because the lines below index into the list.
  ASSERT_EQ(run.shown.size(), 4u);
  // 10.9 s is 10 whole seconds: the first message waits for the attempt after 11 s.
  EXPECT_GE(run.shown[0].at, 11s);
  EXPECT_LT(run.shown[0].at, 11'300ms);
  EXPECT_GE(run.shown[1].at, 41s);
  EXPECT_LT(run.shown[1].at, 41'300ms);
  // The range is wider here because pauses last 2 s after the first minute. Attempts fall at 180
  // s, which is not yet past the threshold, and then at 182 s.
  EXPECT_GE(run.shown[2].at, 181s);
  EXPECT_LT(run.shown[2].at, 183s);
  // Checks every pause but the last. Adding 1 to `i`, rather than subtracting 1 from the size,
  // keeps an empty list from wrapping the unsigned bound.
  for (std::size_t i = 0; i + 1 < run.pauses.size(); ++i) {
    // The virtual time at which pause `i` began. 200 pauses of 300 ms make exactly 60 s, so pause
    // 200 is the first that must last 2000 ms.
    std::chrono::milliseconds before{0};
    for (std::size_t k = 0; k < i; ++k)
      before += run.pauses[k];
    EXPECT_EQ(run.pauses[i], before < 60s ? 300ms : 2000ms) << "pause " << i;
  }
}

// The first message falls due at 11.1 s, before the window exists at 12 s. It is dropped, not
// retried, and the second one still appears on time.
TEST(Readiness, AMissingWindowSkipsADueMessageForGood) {
  ProbeRun run;
  run.answer_at = 45s;
  run.window_from = 12s;
  run.run();
  EXPECT_EQ(run.scripts(),
            (std::vector<std::string>{readiness_script(kReadinessMessages[1]), kEnter}));

  // The port answers at once but the window would appear only after an hour. An empty list shows
  // that the probe gave up on the navigation and did not wait for the window.
  ProbeRun gone;
  gone.window_from = 1h;
  gone.run();
  EXPECT_TRUE(gone.shown.empty());
}

TEST(Readiness, AnOlderProbeEndsOnceANewerOneBegins) {
  ProbeRun run;
  run.answer_at = 30s;
  run.newer_at = 5s;
  run.run();
  EXPECT_TRUE(run.shown.empty()) << "no navigation from a superseded probe";
  // The claim lands at 5.1 s and another pause would end at 5.4 s, so the old probe must stop
  // without pausing again.
  EXPECT_LT(run.elapsed(), 5'300ms);
}

// Restarts faster than the first threshold: the newer probe counts from the
// first start and does not show again what an older one showed.
TEST(Readiness, ANewerProbeCarriesTheClockOfTheOneItReplaced) {
  const auto m = [](int i) { return readiness_script(kReadinessMessages[i]); };
  ProbeRun run;
  run.answer_at = 45s;
  run.newer_at = 4s;
  run.run();
  using Later = std::optional<std::chrono::milliseconds>;
  // Each value is the moment at which the next probe is itself replaced; the empty one lets the
  // fifth probe run until the port answers. The claims land at 4.2, 8.1, 12.0 and 16.2 s, so the
  // third probe shows the first message at 11.1 s.
  for (Later at : {Later(8s), Later(12s), Later(16s), Later()}) {
    ASSERT_TRUE(run.newer) << "the probe before ended without a newer one";
    // Emptying `newer` here lets the sleep seam claim again during the coming run.
    const std::uint64_t ticket = *std::exchange(run.newer, std::nullopt);
    run.newer_at = at;
    run.run_as(ticket);
  }
  EXPECT_EQ(run.scripts(), (std::vector<std::string>{m(0), m(1), kEnter}));
  ASSERT_EQ(run.shown.size(), 3u);
  EXPECT_LT(run.shown[0].at, 11'300ms) << "counted from the first start";
  EXPECT_LT(run.shown[1].at, 41'300ms);

  // Once the port has answered, the next start's probe counts afresh.
  run.start = run.t;
  // `start` has just moved to the present, so the 12 s below count from this second start. Seeing
  // the first message again proves that the message index was reset as well.
  run.shown.clear();
  run.answer_at = 12s;
  run.run();
  EXPECT_EQ(run.scripts(), (std::vector<std::string>{m(0), kEnter}));
}

TEST(Supervisor, RestartsOnceForExitCode75) {
  BackendProcess backend;
  backend.child = spawn(program_exiting_with(75));
  int restarts = 0;
  std::vector<std::chrono::milliseconds> pauses;
  SupervisorSeams seams;
  // Records the pause asked for but really sleeps 5 ms, since the child is a real process and
  // needs real time to end.
  seams.sleep = [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    std::this_thread::sleep_for(5ms);
  };
  seams.restart = [&]() -> std::expected<void, std::string> {
    ++restarts;
    EXPECT_FALSE(backend.child) << "the ended child was taken out first";
    EXPECT_TRUE(backend.mutex.try_lock()) << "not held during the restart";
    backend.mutex.unlock();
    // Reports success without storing a child, so the supervisor next finds the record empty and
    // returns.
    return {};
  };
  seams.show_error = [](const std::string& m) { ADD_FAILURE() << m; };
  seams.show_stopped = [](const std::string& m) { ADD_FAILURE() << m; };
  std::vector<std::string> logged;
  seams.log = [&](std::string_view line) { logged.emplace_back(line); };
  supervise_backend_with(backend, seams);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(logged, std::vector<std::string>{"El proceso del backend terminó con código 75"});
  ASSERT_GE(pauses.size(), 2u);
  EXPECT_EQ(pauses.back(), 500ms);
  for (auto p : pauses)
    EXPECT_EQ(p, 500ms);
}

// Any other end leaves port 3000 closed for good: it is logged, the waiting
// probe ends, and the window is told why.
TEST(Supervisor, OtherEndingsAreLoggedAndShownAsAStoppedServer) {
  // Code 0 is included because a clean exit also leaves no server behind.
  for (int code : {0, 1}) {
    SCOPED_TRACE(code);
    const std::string n = std::to_string(code);
    testing::expect_stopped(testing::supervise_until_stopped(spawn(program_exiting_with(code))),
                            "El proceso del backend terminó con código " + n,
                            "El servidor local se detuvo (código " + n + "). Reiniciá Tarvelo.");
  }
}

TEST(Supervisor, WatchesWhateverChildTheRecordHoldsAndShowsAFailedRestart) {
  BackendProcess backend;
  backend.child = spawn(program_running_on());
  // Kept because the record drops its hold on this child below, and the pid is then the only way
  // to check it and end it.
  const int first_pid = backend.child->pid();
  int ticks = 0;
  std::vector<std::string> shown;
  SupervisorSeams seams;
  seams.sleep = [&](std::chrono::milliseconds) {
    std::this_thread::sleep_for(5ms);
    // The swap takes the mutex inside the sleep seam, so the supervisor must not hold it while it
    // pauses, or this would deadlock.
    if (++ticks == 3) {
      std::lock_guard lock(backend.mutex);
      backend.child = spawn(program_exiting_with(75));  // the old one is let go, not stopped
    }
  };
  seams.restart = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("No se pudo iniciar el proceso del backend: x"));
  };
  seams.show_error = [&](const std::string& m) { shown.push_back(m); };
  seams.show_stopped = [](const std::string& m) { ADD_FAILURE() << m; };
  seams.log = [](std::string_view) {};
  const std::uint64_t probe = claim_readiness(backend, Clock::now());
  supervise_backend_with(backend, seams);
  EXPECT_EQ(shown, std::vector<std::string>{"No se pudo iniciar el proceso del backend: x"});
  // A changed ticket is how the waiting probe learns that it has to end.
  EXPECT_NE(backend.readiness.newest, probe) << "the waiting probe goes on";
  EXPECT_TRUE(testing::process_exists(first_pid)) << "the released child still runs";
  testing::kill_process(first_pid);
}

// Closes the window "main" with a service state chosen by the test, and counts how often that
// state was asked for.
struct CloseRun {
  std::optional<ServiceState> service;
  std::vector<std::string> logged;
  int queries = 0;
  void close(BackendProcess& backend, platform::WindowEvent::Kind kind) {
    CloseSeams seams;
    seams.query = [this] {
      ++queries;
      return service;
    };
    seams.log = [this](std::string_view line) { logged.emplace_back(line); };
    handle_window_event_with(backend, seams, "main", kind);
  }
};

TEST(CloseRule, TheChildOutlivesTheWindowOnlyWhileTheServiceRuns) {
  using K = platform::WindowEvent::Kind;
  {
    BackendProcess backend;
    backend.child = spawn(program_running_on());
    CloseRun run{ServiceState::Corriendo, {}};
    run.close(backend, K::CloseRequested);
    EXPECT_EQ(run.logged, std::vector<std::string>{"Ventana cerrada: el servicio TarveloServidor "
                                                   "queda corriendo. Las terminales siguen "
                                                   "operando."});
    ASSERT_TRUE(backend.child);
    // The outer result says that the check worked; the empty inner one says that the child has not
    // ended. The child is then killed here, since the close rule left it running.
    auto still = backend.child->try_wait();
    ASSERT_TRUE(still);
    EXPECT_FALSE(*still);
    (void)backend.child->kill();
    (void)backend.child->wait();
  }
  // An unknown state, a stopped service and one still starting all count as not running, so the
  // child is stopped.
  for (auto state : {std::optional<ServiceState>(), std::optional(ServiceState::Detenido),
                     std::optional(ServiceState::Arrancando)}) {
    BackendProcess backend;
    backend.child = spawn(program_running_on());
    const int pid = backend.child->pid();
    CloseRun run{state, {}};
    run.close(backend, K::CloseRequested);
    EXPECT_TRUE(run.logged.empty());
    EXPECT_FALSE(backend.child);
    EXPECT_FALSE(testing::process_exists(pid)) << "stopped and reaped";
  }
  BackendProcess empty;
  CloseRun nothing{std::nullopt, {}};
  nothing.close(empty, K::CloseRequested);
  nothing.close(empty, K::Destroyed);
  // One query for two events: the second event logs its line without asking for the service state
  // again.
  EXPECT_EQ(nothing.queries, 1);
  EXPECT_EQ(nothing.logged,
            std::vector<std::string>{"Ventana 'main' DESTRUIDA (sin pedido de cierre: WebView2 "
                                     "caído, cierre del sistema operativo o fin de proceso)"});
}

}  // namespace
}  // namespace tarvelo
