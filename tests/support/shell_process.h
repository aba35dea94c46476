// Runs the built shell in a temporary installation and watches what it leaves
// behind: its start-up log, its standard error, its exit.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/process.h"
#include "tests/support/installation.h"

namespace tarvelo::e2e {

using namespace std::chrono_literals;

// Polls `done` every `step` until it holds or `limit` has passed.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit,
                std::chrono::milliseconds step = 50ms);

// The start-up log's lines with their "[<ms>] " stamps taken off; a line that
// continues the one before (the message of a "PANIC: " line) has no stamp and
// stays as it is.
std::vector<std::string> log_messages(const Installation& installation);

class ShellProcess {
 public:
  // Starts the installation's program with its environment and `display`,
  // `extra` added on top; standard error goes to a file in the installation.
  static std::expected<ShellProcess, std::string> start(const Installation& installation,
                                                        const std::string& display,
                                                        const Env& extra = {});
  ShellProcess(ShellProcess&& other) noexcept;
  ~ShellProcess();  // stops the process when it still runs

  int pid() const { return process_.pid(); }
  // True once a log line holds `text`; false after `limit`.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds limit) const;
  // The exit status, or nothing while it still runs after `limit`.
  std::optional<os::ExitStatus> wait_exit(std::chrono::milliseconds limit);
  std::string stderr_text() const;

 private:
  ShellProcess(os::Process process, const Installation& installation);
  os::Process process_;
  const Installation* installation_;
  bool ended_ = false;
};

}  // namespace tarvelo::e2e
