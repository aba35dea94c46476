#include <string>

#include "os/text.h"
#include "tests/support/sample_programs.h"
#include "tests/support/test_home.h"

namespace tarvelo::testing {

os::LaunchOptions program_exiting_with(int code) {
  os::LaunchOptions o;
  o.program = "cmd.exe";
  o.args = {"/C", "exit", std::to_string(code)};
  o.no_console_window = true;
  return o;
}

// Wine has no timeout.exe of its own.
os::LaunchOptions program_running_on() {
  os::LaunchOptions o;
  o.program = os::path_to_utf8(TestHome::standin("timeout"));
  o.args = {"/T", "30", "/NOBREAK"};
  o.no_console_window = true;
  return o;
}

}  // namespace tarvelo::testing
