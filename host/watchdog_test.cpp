/*
 * Runs the watchdog and the second-instance rule against fakes, with no real window, clock or
 * process. Each fake builds a world whose callbacks write into the fake, so it must outlive that
 * world; the test runs the code under test, then reads what was recorded. Exits are only recorded,
 * which lets the tests see what happens around them. The web-process test needs no fake and
 * compares log lines directly.
 */
#include "host/watchdog.h"

#include <gtest/gtest.h>

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// These texts are compared whole, so a change of wording in the logged lines must be made here
// too.
constexpr const char* kNeverCame =
    "La ventana principal NUNCA se creó (WebView2 no arrancó): se cierra el proceso en vez de "
    "quedar zombi bloqueando los próximos arranques.";
constexpr const char* kGone =
    "La ventana principal desapareció (WebView2 caído o cerrado): se cierra el proceso para no "
    "bloquear el próximo arranque.";
constexpr const char* kNoLiveWindow =
    "Se pidió abrir la app y esta instancia no tiene una ventana VIVA (WebView caído): se cierra "
    "para liberar el candado y vuelve a abrirse sola.";

// A window that exists from `appears` until `goes` on a clock that moves only
// when the watchdog pauses.
struct FakeClockWorld {
  std::chrono::milliseconds now{0};
  // Without `appears` the window never comes; without `goes` it never leaves. At `goes` itself it
  // is already gone.
  std::optional<std::chrono::milliseconds> appears, goes;
  int looks = 0;
  std::optional<int> exit_code;
  std::chrono::milliseconds exit_at{0};
  Lines log;

  WatchdogWorld world() {
    WatchdogWorld w;
    w.main_window_exists = [this] {
      ++looks;
      return appears && now >= *appears && (!goes || now < *goes);
    };
    w.sleep = [this](std::chrono::milliseconds pause) {
      // The fake exit returns, so a watchdog that went on after asking for the end would show up
      // here.
      ASSERT_FALSE(exit_code) << "paused after asking for the end";
      now += pause;
      ASSERT_LT(now, 1h) << "the watchdog never ended";
    };
    w.log = [this](std::string_view line) { log.emplace_back(line); };
    w.exit = [this](int code) {
      exit_code = code;
      exit_at = now;
    };
    return w;
  }
};

TEST(Watchdog, AWindowThatNeverComesEndsTheProcessWithOneAfterFifteenSeconds) {
  FakeClockWorld f;
  run_watchdog(f.world());
  EXPECT_EQ(f.looks, 150);
  EXPECT_EQ(f.exit_code, 1);
  // The first look is at 0 ms and no pause follows the last: 150 looks have 149 pauses of 100 ms
  // between them.
  EXPECT_EQ(f.exit_at, 14900ms);
  EXPECT_EQ(f.log, Lines{kNeverCame});
}

TEST(Watchdog, ALateWindowIsWatchedUntilItGoes) {
  struct Case {
    std::chrono::milliseconds appears, goes;
  };
  // The window is there at the first look, comes midway, or comes just in time for the 150th look
  // at 14.9 s.
  for (const Case& c : {Case{0ms, 7s}, Case{10s, 61s}, Case{14900ms, 15s}}) {
    SCOPED_TRACE(c.appears.count());
    FakeClockWorld f;
    f.appears = c.appears;
    f.goes = c.goes;
    run_watchdog(f.world());
    EXPECT_EQ(f.exit_code, 0);
    // Looks are 2 s apart by then, so the loss may be seen late: a window found at 0 s and gone at
    // 7 s is missed at 8 s.
    EXPECT_GE(f.exit_at, c.goes);
    EXPECT_LE(f.exit_at, c.goes + 2s);
    EXPECT_EQ(f.log, Lines{kGone});
  }
}

struct SecondInstanceFake {
  // Empty means no window, an error a window that did not answer, a value a live one.
  std::optional<platform::Result<bool>> visible;
  std::expected<std::filesystem::path, std::string> exe = std::filesystem::path("/opt/x/Tarvelo");
  std::expected<void, std::string> start_answer;
  // Window calls and log lines share one list, so their order is checked as well.
  Lines events;
  std::vector<os::LaunchOptions> started;
  std::optional<int> exit_code;

  SecondInstanceWorld world() {
    SecondInstanceWorld w;
    w.ask_main_window_visible = [this] { return visible; };
    w.show_main_window = [this] { events.push_back("show"); };
    w.unminimize_main_window = [this] { events.push_back("unminimize"); };
    w.focus_main_window = [this] { events.push_back("focus"); };
    w.current_exe = [this] { return exe; };
    w.start = [this](const os::LaunchOptions& o) {
      started.push_back(o);
      return start_answer;
    };
    w.log = [this](std::string_view line) { events.emplace_back(line); };
    w.exit = [this](int code) { exit_code = code; };
    return w;
  }
};

TEST(SecondInstance, ALiveWindowIsBroughtForwardAndTheInstanceStays) {
  // A hidden window is as live as a visible one: that it answers counts, not what it answers.
  for (bool visible : {true, false}) {
    SecondInstanceFake f;
    f.visible = platform::Result<bool>(visible);
    run_second_instance(f.world());
    EXPECT_EQ(f.events, (Lines{"Se rechazó una segunda instancia y se enfocó la ventana existente",
                               "show", "unminimize", "focus"}));
    EXPECT_TRUE(f.started.empty());
    EXPECT_FALSE(f.exit_code);
  }
}

TEST(SecondInstance, WithoutALiveWindowARelaunchIsScheduledAndTheInstanceEnds) {
  const std::vector<std::optional<platform::Result<bool>>> dead = {
      std::nullopt, platform::Result<bool>(std::unexpected("the window did not answer"))};
  for (const auto& visible : dead) {
    SecondInstanceFake f;
    f.visible = visible;
    f.exe = std::filesystem::path("/opt/Program Files/Tarvelo/Tarvelo");
    run_second_instance(f.world());
    ASSERT_EQ(f.started.size(), 1u);
    EXPECT_EQ(f.started[0].program, "cmd");
    EXPECT_TRUE(f.started[0].args.empty());
    // `start` takes its first quoted argument as a window title, hence the empty pair before the
    // path; the path is quoted for its blank.
    EXPECT_EQ(f.started[0].raw_command_line,
              "/C timeout /T 2 /NOBREAK >nul & start \"\" \"/opt/Program Files/Tarvelo/Tarvelo\"");
    EXPECT_FALSE(f.started[0].no_console_window);
    EXPECT_FALSE(f.started[0].working_dir);
    EXPECT_TRUE(f.started[0].env_additions.empty());
    EXPECT_EQ(f.events, (Lines{"Relanzamiento programado en 2 s", kNoLiveWindow}));
    EXPECT_EQ(f.exit_code, 0);
  }
}

TEST(SecondInstance, ARelaunchThatCannotBeScheduledStillEndsTheInstance) {
  SecondInstanceFake no_exe;
  // With no path there is nothing to start and no relaunch line, yet the exit still follows.
  no_exe.exe = std::unexpected("no /proc");
  run_second_instance(no_exe.world());
  EXPECT_TRUE(no_exe.started.empty());
  EXPECT_EQ(no_exe.events, Lines{kNoLiveWindow});
  EXPECT_EQ(no_exe.exit_code, 0);

  SecondInstanceFake no_cmd;
  no_cmd.start_answer = std::unexpected("No such file or directory");
  run_second_instance(no_cmd.world());
  EXPECT_EQ(
      no_cmd.events,
      (Lines{"No se pudo programar el relanzamiento: No such file or directory", kNoLiveWindow}));
  EXPECT_EQ(no_cmd.exit_code, 0);
}

TEST(WebProcess, EachEndOfThePageProcessIsLoggedWithWhatFollows) {
  using K = platform::WindowEvent::Kind;
  using C = platform::WindowEvent::Crash;
  struct Row {
    platform::WindowEvent event;
    std::optional<std::string> line;
  };
  // The event's values are kind, cause, count and delay. Delays are written in seconds with a
  // decimal comma, 500 ms as "0,5 s"; giving up tells the count but no delay.
  const Row rows[] = {
      {{K::WebProcessCrashed, C::Crashed, 1, 1000ms},
       "El proceso web de la ventana main terminó (falló): se recarga la página en 1 s (recarga "
       "1)."},
      {{K::WebProcessCrashed, C::MemoryLimit, 3, 4000ms},
       "El proceso web de la ventana main terminó (superó su límite de memoria): se recarga la "
       "página en 4 s (recarga 3)."},
      {{K::WebProcessCrashed, C::Terminated, 1, 500ms},
       "El proceso web de la ventana main terminó (lo terminaron): se recarga la página en 0,5 s "
       "(recarga 1)."},
      {{K::WebProcessGaveUp, C::Crashed, 5, 0ms},
       "El proceso web de la ventana main terminó 5 veces seguidas (falló): se cierra la ventana "
       "para que el próximo arranque empiece de cero."},
      {{K::CloseRequested}, std::nullopt},
      {{K::Destroyed}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line.value_or("(none)"));
    EXPECT_EQ(web_process_line("main", row.event), row.line);
  }
}

}  // namespace
}  // namespace tarvelo
