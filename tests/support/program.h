// Outside programs that a test starts (stand-ins, the system's own tools):
// run to their end with both standard streams in one text, as written, or
// started and ended with the test.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "os/process.h"

namespace tarvelo::testing {

// A started program that is ended when the object goes, if it still runs.
class StartedProgram {
 public:
  explicit StartedProgram(const os::LaunchOptions& options);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool started() const { return process_.has_value(); }
  // Why it did not start; empty when it did.
  const std::string& start_error() const { return error_; }
  int pid() const { return process_ ? process_->pid() : -1; }
  // Its exit code (1 for a child killed on Windows, none for a signal on
  // POSIX), or nothing while it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Ends it now, if it still runs, and waits for its end (bounded).
  void kill();

 private:
  std::optional<os::Process> process_;
  std::string error_;
  bool ended_ = false;
};

struct ProgramRun {
  std::optional<int> exit_code;  // nothing when it did not end in time (it is ended then)
  std::string output;            // both streams as written; why it did not start
};

// Runs a program to its end, at most `limit`; its streams' settings are replaced.
ProgramRun run_program(os::LaunchOptions options,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tarvelo::testing
