/*
 * Starts the installed program with the installation's environment and lets a test watch it
 * through its log, its stderr file and its exit status. Waiting for log text is done by polling
 * the file, while waiting for the exit goes to the process itself. A process not yet seen to end
 * is killed on destruction, so the installation must stay alive and in place until then.
 */
#include "tests/support/shell_process.h"

#include <sstream>
#include <thread>
#include <utility>

namespace tarvelo::e2e {

namespace {

// Shared by start and stderr_text; it lies in the installation's root and is deleted with it.
std::filesystem::path stderr_file(const Installation& installation) {
  return installation.root() / "shell-stderr.log";
}

}  // namespace

bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit,
                std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Tested before the clock, so a limit of 0 still checks once, and a last check follows the
    // final sleep. The call can therefore overrun the limit by a step and the time done() takes.
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(step);
  }
}

std::vector<std::string> log_messages(const Installation& installation) {
  std::vector<std::string> out;
  std::istringstream lines(read_file(installation.startup_log()));
  for (std::string line; std::getline(lines, line);) {
    // Drops a numeric stamp: in "[123] Inicio" the "]" is at 4, also the first non-digit after the
    // bracket, so 6 characters go. Lines without a stamp, such as the second line of a panic
    // message, stay whole.
    const auto close = line.find("] ");
    if (line.starts_with('[') && close != std::string::npos &&
        line.find_first_not_of("0123456789", 1) == close) {
      line.erase(0, close + 2);
    }
    out.push_back(line);
  }
  return out;
}

ShellProcess::ShellProcess(os::Process process, const Installation& installation)
    : process_(std::move(process)), installation_(&installation) {}

std::expected<ShellProcess, std::string> ShellProcess::start(const Installation& installation,
                                                             const std::string& display,
                                                             const Env& extra) {
  os::LaunchOptions options;
  options.program = installation.program().string();
  options.working_dir = installation.home();
  options.env_additions = installation.environment(display);
  options.env_additions.insert(options.env_additions.end(), extra.begin(), extra.end());
  options.stdout_to = os::Stream::null();
  options.stderr_to = os::Stream::to_file(stderr_file(installation));
  auto process = os::launch(options);
  if (!process)
    return std::unexpected(process.error());
  return ShellProcess(*std::move(process), installation);
}

ShellProcess::ShellProcess(ShellProcess&& other) noexcept
    : process_(std::move(other.process_)),
      installation_(std::exchange(other.installation_, nullptr)),
      ended_(other.ended_) {}

ShellProcess::~ShellProcess() {
  if (ended_ || installation_ == nullptr)
    return;
  (void)process_.kill();
  (void)process_.wait_for(5s);
}

bool ShellProcess::wait_for_log(std::string_view text, std::chrono::milliseconds limit) const {
  return wait_until(
      [&] { return read_file(installation_->startup_log()).find(text) != std::string::npos; },
      limit);
}

std::optional<os::ExitStatus> ShellProcess::wait_exit(std::chrono::milliseconds limit) {
  auto status = process_.wait_for(limit);
  // A failed wait and a process that is still running both give nullopt, so a limit of 0 serves as
  // a check that it still runs.
  if (!status || !*status)
    return std::nullopt;
  // Tells the destructor that there is nothing left to kill.
  ended_ = true;
  return **status;
}

std::string ShellProcess::stderr_text() const {
  return read_file(stderr_file(*installation_));
}

}  // namespace tarvelo::e2e
