// The relaunch line in the system's own cmd (Wine's here; no stand-in lies
// beside this test program): cmd waits through `timeout`, which it finds on
// PATH (Wine has none of its own: the stand-in), then starts the program at a
// path with blanks and names outside ASCII.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/watchdog.h"
#include "os/process.h"
#include "os/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(SecondInstanceWin, TheRelaunchLineRunsInTheSystemsCmd) {
  testing::StandinEnv env;
  env.add_standin("timeout");
  // A program that records its start and does nothing else.
  const fs::path program =
      env.root() / "Program Files" / os::path_from_utf8(testing::kOddName) / "Tarvelo.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(testing::TestHome::standin("rundll32"), program);

  Lines events;
  std::optional<int> exit_code;
  SecondInstanceWorld world;
  world.ask_main_window_visible = [] { return std::nullopt; };
  world.current_exe = [&]() -> std::expected<fs::path, std::string> { return program; };
  // The line as the shell hands it over; its streams kept away from ctest's
  // pipe, which a background program that Wine's start may bring up (its
  // desktop) would otherwise hold open long after the test.
  world.start = [](const os::LaunchOptions& options) {
    os::LaunchOptions quiet = options;
    quiet.stdin_null = true;
    quiet.stdout_to = os::Stream::null();
    quiet.stderr_to = os::Stream::null();
    return os::launch_detached(quiet);
  };
  world.log = [&](std::string_view line) { events.emplace_back(line); };
  world.exit = [&](int code) { exit_code = code; };
  run_second_instance(world);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "Relanzamiento programado en 2 s");
  EXPECT_EQ(exit_code, 0);

  auto started = env.await_calls("Tarvelo", 1);
  ASSERT_EQ(started.size(), 1u) << "the program was not started again";
  EXPECT_EQ(os::path_from_utf8(started[0]["exe"].get<std::string>()), program);
  EXPECT_EQ(started[0]["args"], nlohmann::json::array());
  EXPECT_EQ(env.runs("timeout.exe"), Lines{"/T 2 /NOBREAK"});
}

}  // namespace
}  // namespace tarvelo
