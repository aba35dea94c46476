// The fatal-error hook's lines for a failure that the shell raises itself, on
// both systems; the crashes are in the systems' own tests.
#include "host/startup/fatal_hook.h"

#include <gtest/gtest.h>

#include <regex>

#include "os/text.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

TEST(FatalHookRaised, NamesThreadAndPlaceAndReportsOnStandardError) {
  testing::TempDir root("fatal-hook-test");
  testing::ScopedEnv env;
  env.set("APPDATA", os::path_to_utf8(root.path));
  ::testing::internal::CaptureStderr();
  label_current_thread("main");
  raise_fatal("error while running application: ventana");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string log = testing::read_file(root.path / "com.tarvelo.app" / "startup.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[[0-9]+\] PANIC: thread 'main' panicked at )"
                                               R"(startup/fatal_hook_test.cpp:[0-9]+\n)"
                                               R"(error while running application: ventana\n)")))
      << log;
  EXPECT_NE(err.find("error while running application: ventana"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
