#include <string>

#include "tests/support/sample_programs.h"

namespace tarvelo::testing {

namespace {

os::LaunchOptions shell(const std::string& script) {
  os::LaunchOptions o;
  o.program = "sh";
  o.args = {"-c", script};
  return o;
}

}  // namespace

os::LaunchOptions program_exiting_with(int code) {
  return shell("exit " + std::to_string(code));
}

os::LaunchOptions program_running_on() {
  return shell("exec sleep 30");
}

}  // namespace tarvelo::testing
