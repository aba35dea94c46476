// Launchers found on PATH or missing from it, and the children they leave.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/browser.h"
#include "os/process_test_support.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using testing::StandinEnv;

TEST(BrowserLaunch, FallsBackToCmdWhenRundll32IsMissing) {
  StandinEnv env;
  // cmd receives its whole line as one argument on POSIX.
  auto cmd = env.bin() / "cmd";
  testing::write_file(
      cmd, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$TARVELO_STANDIN_LOG/cmd.txt\"\n");
  std::filesystem::permissions(cmd, std::filesystem::perms::owner_all);
  EXPECT_EQ(abrir_en_navegador("https://x.test/a b"), true);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(env.standin_log() / "cmd.txt") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::read_file(env.standin_log() / "cmd.txt"),
            "1\n/C start \"\" \"https://x.test/a b\"\n");
  EXPECT_NE(testing::read_file(env.startup_log()).find("abrir_en_navegador falló con rundll32: "),
            std::string::npos);
}

TEST(BrowserLaunch, LaunchersLeaveNeitherThreadsNorUncollectedChildren) {
  StandinEnv env;
  auto slow = env.bin() / "rundll32";
  testing::write_file(slow, "#!/bin/sh\nsleep 1\n");
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  ASSERT_TRUE(os::testing::all_children_collected(std::chrono::seconds(10)));
  auto threads = os::testing::thread_count();
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(abrir_en_navegador("https://x.test/"), true);
  // One collector for every launcher at most, however many still run.
  EXPECT_LE(os::testing::thread_count(), threads + 1);
  EXPECT_TRUE(os::testing::all_children_collected(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tarvelo
