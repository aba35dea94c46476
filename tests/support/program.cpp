#include "tests/support/program.h"

#include <utility>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tarvelo::testing {

StartedProgram::StartedProgram(const os::LaunchOptions& options) {
  auto process = os::launch(options);
  if (process)
    process_ = std::move(*process);
  else
    error_ = process.error();
}

StartedProgram::~StartedProgram() {
  kill();
}

void StartedProgram::kill() {
  if (!process_ || ended_)
    return;
  if (auto status = process_->try_wait(); status && *status) {
    ended_ = true;
    return;
  }
  (void)process_->kill();
  ended_ = process_->wait_for(std::chrono::seconds(10)).value_or(std::nullopt).has_value();
}

std::optional<int> StartedProgram::wait_exit(std::chrono::milliseconds limit) {
  if (!process_)
    return std::nullopt;
  auto status = process_->wait_for(limit);
  if (!status || !*status)
    return std::nullopt;
  ended_ = true;
  return (*status)->code;
}

ProgramRun run_program(os::LaunchOptions options, std::chrono::milliseconds limit) {
  TempDir dir("run");
  const auto output = dir.path / "output.txt";
  options.stdout_to = os::Stream::to_file(output);
  options.stderr_to = os::Stream::to_file(output);
  ProgramRun run;
  {
    StartedProgram program(options);
    if (!program.started())
      return {std::nullopt, program.start_error()};
    run.exit_code = program.wait_exit(limit);
  }
  run.output = read_file(output);
  return run;
}

}  // namespace tarvelo::testing
