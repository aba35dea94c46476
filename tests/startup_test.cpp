// The program's start seen from outside: the start-up log, the window on the
// splash page, a second start, and the starts that fail with exit code 101.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "context/product.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/installation.h"
#include "tests/support/port3000_lock.h"
#include "tests/support/screen.h"
#include "tests/support/shell_process.h"
#include "tests/support/xserver.h"

namespace tarvelo::e2e {
namespace {

using ::tarvelo::testing::IsOk;

constexpr std::string_view kStartLine = "Inicio; diagnostico=false; version=0.9.37";

constexpr Rgb kBackground{0x17, 0x18, 0x1c};
constexpr Rgb kAmber{0xF2, 0xA9, 0x00};
constexpr Rgb kStatusGrey{0x9a, 0x9a, 0xa2};
constexpr Rgb kStatusRed{0xe5, 0x61, 0x5a};

// The visible window titled "Tarvelo", once the window manager shows it
// maximised; the last state seen otherwise.
std::optional<WindowInfo> wait_for_main_window(const std::string& display) {
  std::optional<WindowInfo> seen;
  wait_until(
      [&] {
        auto ids = find_windows(display, "^Tarvelo$");
        if (!ids || ids->empty())
          return false;
        auto info = query_window(display, ids->front());
        if (info)
          seen = *info;
        return info && info->maximized;
      },
      30s, 200ms);
  return seen;
}

// The splash page as a user sees it: the dark page, the amber of the logo and
// the spinner, and the status line below them, grey while the shell starts or
// red once it shows why it could not.
struct SplashLook {
  int background = 0, amber = 0, grey = 0, red = 0;
  bool shown() const { return background > 0 && amber >= 30 && (grey >= 30 || red >= 30); }
};
SplashLook look_at(const Screenshot& shot, const WindowInfo& window) {
  const int cx = window.x + window.width / 2;
  const int cy = window.y + window.height / 2;
  SplashLook look;
  look.background =
      shot.count_near(window.x + 20, window.y + window.height - 40, 10, 10, kBackground, 2) == 100;
  look.amber = shot.count_near(cx - 120, cy - 120, 240, 110, kAmber, 24);
  // The status line sits below the spinner, or in its place once it is hidden.
  look.grey = shot.count_near(cx - 400, cy - 40, 800, 120, kStatusGrey, 24);
  look.red = shot.count_near(cx - 400, cy - 40, 800, 120, kStatusRed, 24);
  return look;
}

TEST(Startup, OpensMaximisedOnTheSplashPage) {
  auto x = XServer::start({.window_manager = true});
  ASSERT_THAT(x, IsOk());
  auto installation = Installation::create();
  ASSERT_THAT(installation, IsOk());
  // In the server role the splash page stays (a new computer would move on to
  // the role choice at once); without the installer's database settings the
  // backend start stops before it looks at port 3000 and the page says why.
  std::filesystem::create_directories(installation->app_data_dir());
  std::ofstream(installation->app_data_dir() / "modo.json") << R"({"modo": "servidor"})";
  auto shell = ShellProcess::start(*installation, x->display());
  ASSERT_THAT(shell, IsOk());

  EXPECT_TRUE(shell->wait_for_log(kStartLine, 15s)) << read_file(installation->startup_log());
  const std::vector<std::string> lines = log_messages(*installation);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kStartLine);

  const std::optional<WindowInfo> window = wait_for_main_window(x->display());
  ASSERT_TRUE(window.has_value()) << "no window titled Tarvelo; stderr:\n" << shell->stderr_text();
  EXPECT_EQ(window->title, "Tarvelo");
  EXPECT_TRUE(window->maximized);
  EXPECT_FALSE(window->fullscreen);

  SplashLook look;
  Screenshot shot;
  const bool shown = wait_until(
      [&] {
        auto taken = take_screenshot(x->display());
        if (!taken)
          return false;
        shot = *std::move(taken);
        look = look_at(shot, *window);
        return look.shown();
      },
      30s, 250ms);
  EXPECT_TRUE(shown) << "background " << look.background << ", amber " << look.amber << ", grey "
                     << look.grey << ", red " << look.red << "; at the corner "
                     << to_hex(shot.at(window->x + 20, window->y + window->height - 40));
}

// A backend that does not answer at once leaves the splash page on screen
// until it does; only then does the window enter it, and the log says why it
// waited.
TEST(Startup, TheSplashStaysUntilTheBackendAnswers) {
  if (std::filesystem::exists(tarvelo::kFixedProgramDataDir))
    GTEST_SKIP() << tarvelo::kFixedProgramDataDir << " exists: the test would write there";
  tarvelo::testing::Port3000Lock port;
  auto x = XServer::start({.window_manager = true});
  ASSERT_THAT(x, IsOk());
  auto installation = Installation::create();
  ASSERT_THAT(installation, IsOk());
  // A server computer without the service: the shell starts the bundled
  // backend (the stand-in), which listens only after a while.
  ASSERT_THAT(installation->add_backend_standins(), IsOk());
  const std::filesystem::path log_dir = installation->standin_log();
  std::ofstream(log_dir / "backend.json") << R"({"delay_ms": 8000})";
  std::filesystem::create_directories(installation->programdata() / "Tarvelo");
  std::ofstream(installation->programdata() / "Tarvelo" / "postgres.json")
      << R"({"user": "tarvelo", "password": "clave", "database": "pos", "port": 5432})";
  std::filesystem::create_directories(installation->app_data_dir());
  std::ofstream(installation->app_data_dir() / "modo.json") << R"({"modo": "servidor"})";
  auto shell =
      ShellProcess::start(*installation, x->display(), {{"TARVELO_STANDIN_LOG", log_dir.string()}});
  ASSERT_THAT(shell, IsOk());
  struct BackendStop {
    std::filesystem::path starts;
    ~BackendStop() {
      std::smatch pid;
      const std::string text = read_file(starts);
      if (std::regex_search(text, pid, std::regex("\"pid\":([0-9]+)")))
        testing::kill_process(std::stoi(pid[1]));
    }
  } stop{log_dir / "backend.jsonl"};
  const auto entered = [&] { return !read_file(log_dir / "loads.jsonl").empty(); };

  const std::optional<WindowInfo> window = wait_for_main_window(x->display());
  ASSERT_TRUE(window.has_value()) << "no window titled Tarvelo; stderr:\n" << shell->stderr_text();
  SplashLook look;
  bool entered_first = false;
  const bool shown = wait_until(
      [&] {
        auto shot = take_screenshot(x->display());
        entered_first = entered();
        if (!shot || entered_first)
          return entered_first;
        look = look_at(*shot, *window);
        return look.shown();
      },
      30s, 250ms);
  ASSERT_TRUE(shown && !entered_first)
      << "the window entered the backend without showing the splash page; background "
      << look.background << ", amber " << look.amber << ", grey " << look.grey;
  EXPECT_TRUE(wait_until(entered, 60s)) << read_file(installation->startup_log());
  const std::vector<std::string> lines = log_messages(*installation);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "El servicio TarveloServidor no existe: la app levanta su propio backend. "
                      "Reinstalar Tarvelo crea el servicio y el servidor pasa a arrancar solo."),
            lines.end())
      << read_file(installation->startup_log());
}

// Restored, the window takes its configured size, and it cannot be made
// smaller than its minimum.
TEST(Startup, RestoresToItsSizeAndKeepsItsMinimum) {
  auto x = XServer::start({.window_manager = true});
  ASSERT_THAT(x, IsOk());
  auto installation = Installation::create();
  ASSERT_THAT(installation, IsOk());
  auto shell = ShellProcess::start(*installation, x->display());
  ASSERT_THAT(shell, IsOk());
  const std::optional<WindowInfo> window = wait_for_main_window(x->display());
  ASSERT_TRUE(window.has_value() && window->maximized);

  ASSERT_TRUE(run_x_tool(x->display(), "wmctrl",
                         {"-i", "-r", window->id, "-b", "remove,maximized_vert,maximized_horz"}));
  std::optional<WindowInfo> seen;
  const auto current = [&] {
    auto info = query_window(x->display(), window->id);
    if (info)
      seen = *info;
    return info.has_value();
  };
  EXPECT_TRUE(wait_until(
      [&] { return current() && !seen->maximized && seen->width == 1400 && seen->height == 900; },
      10s, 100ms))
      << seen->width << "x" << seen->height << (seen->maximized ? " maximised" : "");

  ASSERT_TRUE(run_x_tool(x->display(), "xdotool", {"windowsize", window->id, "500", "300"}));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(current());
  EXPECT_EQ(seen->width, 1024);
  EXPECT_EQ(seen->height, 700);
}

// A second start writes its own start line, hands over to the running
// instance and ends without a window of its own.
TEST(Startup, SecondStartLeavesOneWindow) {
  auto x = XServer::start({.window_manager = true});
  ASSERT_THAT(x, IsOk());
  auto installation = Installation::create();
  ASSERT_THAT(installation, IsOk());
  auto first = ShellProcess::start(*installation, x->display());
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(wait_for_main_window(x->display()).has_value());

  auto second = ShellProcess::start(*installation, x->display());
  ASSERT_THAT(second, IsOk());
  const auto status = second->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "the second start is still running";
  EXPECT_EQ(status->code, 0);

  const std::vector<std::string> lines = log_messages(*installation);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kStartLine)), 2)
      << read_file(installation->startup_log());
  auto windows = find_windows(x->display(), "^Tarvelo$");
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(windows->size(), 1u);
  EXPECT_FALSE(first->wait_exit(0ms).has_value()) << "the first instance must keep running";
}

// A run killed while it saved a record or printed leaves its temporary file;
// the next start removes those of our own naming that are older than itself.
TEST(Startup, RemovesTheTemporaryFilesOfKilledRuns) {
  namespace fs = std::filesystem;
  auto x = XServer::start({});
  ASSERT_THAT(x, IsOk());
  auto installation = Installation::create();
  ASSERT_THAT(installation, IsOk());
  const fs::path records = installation->app_data_dir();
  const fs::path temp = installation->tmpdir();
  fs::create_directories(records / "data");
  fs::create_directories(temp);
  const auto now = fs::file_time_type::clock::now();
  const auto ms_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  struct Leftover {
    fs::path path;
    bool removed;
    fs::file_time_type changed;
  };
  const auto old = now - std::chrono::hours(1);
  const auto later = now + std::chrono::hours(1);
  const std::vector<Leftover> files = {
      {records / "impresora.json.3f9a0c1d2e4b5a6f.tmp", true, old},
      {records / "modo.json.1.tmp", true, old},
      {records / "secrets.json.ffffffffffffffff.tmp", true, old},
      {records / "data" / "servidor.env.a1.tmp", true, old},
      {records / "modo.json.2b.tmp", false, later},  // a save of this run
      {records / "modo.json.tmp", false, old},
      {records / "modo.json.xyz.tmp", false, old},
      {records / "otro.json.3f.tmp", false, old},
      {records / "impresora.json", false, old},
      {temp / ("tarvelo_local_" + std::to_string(ms_now - 60'000) + ".bin"), true, now},
      {temp / "tarvelo_local_0.bin", true, now},
      {temp / ("tarvelo_local_" + std::to_string(ms_now + 600'000) + ".bin"), false, now},
      {temp / "tarvelo_local_12ab.bin", false, old},
      {temp / "tarvelo_local_.bin", false, old},
      {temp / "otro_1.bin", false, old},
  };
  for (const Leftover& f : files) {
    std::ofstream(f.path) << "Cliente: Ana Pérez; total 1234,50";
    fs::last_write_time(f.path, f.changed);
  }
  // A link of our naming is never followed nor removed.
  const fs::path elsewhere = installation->root() / "elsewhere.bin";
  std::ofstream(elsewhere) << "ajeno";
  fs::create_symlink(elsewhere, temp / "tarvelo_local_5.bin");

  auto shell = ShellProcess::start(*installation, x->display());
  ASSERT_THAT(shell, IsOk());
  ASSERT_TRUE(shell->wait_for_log("Primer arranque: navegando a modo.html", 30s))
      << read_file(installation->startup_log());
  for (const Leftover& f : files) {
    SCOPED_TRACE(f.path.string());
    EXPECT_EQ(fs::exists(f.path), !f.removed);
  }
  EXPECT_TRUE(fs::is_symlink(temp / "tarvelo_local_5.bin"));
  EXPECT_EQ(read_file(elsewhere), "ajeno");
  const std::vector<std::string> lines = log_messages(*installation);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Se borraron 6 archivos temporales de ejecuciones interrumpidas"),
            1)
      << read_file(installation->startup_log());
}

struct FaultCase {
  const char* fault;
  // The lines the start-up log must hold, in order; each a regular expression.
  std::vector<std::string> log;
  const char* stderr_text;
};

// Only the test build has the switch; each failing step ends the start with 101
// and leaves the start line and the failure in the log.
TEST(FailedStart, EndsWithCode101AndLogsThePanic) {
  const std::vector<FaultCase> cases = {
      {"context_thread",
       {std::string(kStartLine), "PANIC: thread 'main' panicked at host/run\\.cpp:[0-9]+",
        "unable to create thread with 8MiB stack: .+ \\(os error 11\\)"},
       "unable to create thread with 8MiB stack"},
      {"context_build",
       {std::string(kStartLine),
        "PANIC: thread 'generated context creation' panicked at host/run\\.cpp:[0-9]+",
        "fallo de prueba en context_build"},
       "no se pudo crear el contexto de la aplicación"},
      {"app_build",
       {std::string(kStartLine), "Terminó con error: fallo de prueba en app_build",
        "PANIC: thread 'main' panicked at host/run\\.cpp:[0-9]+",
        "error while running application: fallo de prueba en app_build"},
       "error while running application: fallo de prueba en app_build"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    auto installation = Installation::create(built_fault_program());
    ASSERT_THAT(installation, IsOk());
    auto shell = ShellProcess::start(*installation, ":0", {{"TARVELO_TEST_FAULT", c.fault}});
    ASSERT_THAT(shell, IsOk());
    const auto status = shell->wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(status->code, 101);
    EXPECT_NE(shell->stderr_text().find(c.stderr_text), std::string::npos) << shell->stderr_text();

    const std::vector<std::string> lines = log_messages(*installation);
    ASSERT_EQ(lines.size(), c.log.size()) << read_file(installation->startup_log());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.log[i])))
          << "line " << i << ": " << lines[i];
    }
  }
}

TEST(FailedStart, TheShippedProgramHasNoFaultSwitch) {
  const std::string shipped = read_file(built_program());
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(shipped.find("TARVELO_TEST_FAULT"), std::string::npos);
  EXPECT_NE(read_file(built_fault_program()).find("TARVELO_TEST_FAULT"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo::e2e
