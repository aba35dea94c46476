#include <gtest/gtest.h>

#include "server/supervision_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/sample_programs.h"

namespace tarvelo {
namespace {

// Windows has no signals: a backend ended from outside (the task manager,
// TerminateProcess) ends with the code it was given, 1 here.
TEST(SupervisorWin, ABackendEndedFromOutsideIsShownWithItsExitCode) {
  os::Process child = testing::spawn(testing::program_running_on());
  ASSERT_TRUE(testing::kill_process(child.pid()));
  testing::expect_stopped(testing::supervise_until_stopped(std::move(child)),
                          "El proceso del backend terminó con código 1",
                          "El servidor local se detuvo (código 1). Reiniciá Tarvelo.");
}

}  // namespace
}  // namespace tarvelo
