// A tool that cannot run: on Windows sc.exe is always at hand (and the
// stand-in lies beside the test program, found before PATH).
#include <gtest/gtest.h>

#include "server/service.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using namespace testing;

TEST(ServiceToolPosix, AToolThatCannotRunIsNoServiceAndNoStart) {
  StandinEnv home{Standins::all};
  home.set("PATH", home.root() / "empty");
  EXPECT_EQ(query_server_service(), std::nullopt);
  EXPECT_FALSE(start_server_service([](std::chrono::milliseconds) {}));
  EXPECT_TRUE(home.runs("sc.exe").empty());
}

}  // namespace
}  // namespace tarvelo
