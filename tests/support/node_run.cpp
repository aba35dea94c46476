#include "tests/support/node_run.h"

#include <chrono>

#include <gtest/gtest.h>

#include "os/process.h"

namespace tarvelo::testing {

std::string run_node(const std::vector<std::string>& args) {
  os::LaunchOptions options;
  options.program = "node";
  options.args = args;
  auto run = os::run_captured(options, std::chrono::seconds(20));
  if (!run) {
    ADD_FAILURE() << "node could not be started: " << run.error();
    return {};
  }
  const std::string out = run->out + run->err;
  EXPECT_FALSE(run->timed_out) << out;
  EXPECT_EQ(run->status.code, 0) << out;
  return out;
}

}  // namespace tarvelo::testing
