#include <gtest/gtest.h>

#include "platform/builtins_internal.h"

namespace platform::builtins_internal {
namespace {

// The page's path commands use POSIX forms, which only a POSIX working folder has.
TEST(BuiltinsTest, ARelativePathResolvesFromTheWorkingFolder) {
  auto relative = run_path(BuiltinEnv{}, "path:resolve", "resolve", {{"paths", Json{"x"}}});
  ASSERT_TRUE(relative.has_value());
  EXPECT_TRUE(relative->get<std::string>().starts_with("/"));
  EXPECT_TRUE(relative->get<std::string>().ends_with("/x"));
}

}  // namespace
}  // namespace platform::builtins_internal
