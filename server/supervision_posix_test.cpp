/*
 * Kills a real shell child with SIGKILL and checks that the supervisor words such an end by its
 * signal number, 9, instead of an exit code.
 */
#include <gtest/gtest.h>

#include "server/supervision_test_support.h"

namespace tarvelo {
namespace {

TEST(SupervisorPosix, ASignalIsLoggedAndShownAsAStoppedServer) {
  os::LaunchOptions killed;
  killed.program = "sh";
  killed.args = {"-c", "kill -KILL $$"};
  testing::expect_stopped(testing::supervise_until_stopped(testing::spawn(killed)),
                          "El proceso del backend terminó por la señal 9",
                          "El servidor local se detuvo (señal 9). Reiniciá Tarvelo.");
}

}  // namespace
}  // namespace tarvelo
