// Programs started by the platform's and host/'s Windows tests, in their
// terms: UTF-16 arguments, both standard streams into one file, waits with a
// limit in milliseconds, exit codes as DWORD. A thin layer over
// tests/support's StartedProgram; a child still running when its object goes
// is ended.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/process.h"
#include "tests/support/program.h"
#include "tools/standins/windows/standin.h"

namespace tarvelo::wintest {

namespace fs = std::filesystem;
using standin::utf8;

struct ChildOptions {
  fs::path cwd;                                            // the test's own when empty
  std::vector<std::pair<std::wstring, std::wstring>> env;  // set on top of the test's own
};

class Child {
 public:
  // argv[0] is looked for as CreateProcessW does without an application name.
  Child(const std::vector<std::wstring>& argv, const fs::path& output, const ChildOptions& o = {})
      : program_(options(argv, output, o)) {}

  bool started() const { return program_.started(); }
  const std::string& start_error() const { return program_.start_error(); }
  DWORD pid() const { return static_cast<DWORD>(program_.pid()); }
  // The exit code, or nothing while it still runs after `ms`.
  std::optional<DWORD> wait(DWORD ms) {
    const auto code = program_.wait_exit(std::chrono::milliseconds(ms));
    return code ? std::optional<DWORD>(static_cast<DWORD>(*code)) : std::nullopt;
  }
  void kill() { program_.kill(); }

 private:
  static os::LaunchOptions options(const std::vector<std::wstring>& argv, const fs::path& output,
                                   const ChildOptions& o) {
    os::LaunchOptions l;
    if (!argv.empty())
      l.program = utf8(argv.front());
    for (std::size_t i = 1; i < argv.size(); ++i)
      l.args.push_back(utf8(argv[i]));
    if (!o.cwd.empty())
      l.working_dir = o.cwd;
    for (const auto& [name, value] : o.env)
      l.env_additions.emplace_back(utf8(name), utf8(value));
    l.stdout_to = os::Stream::to_file(output);
    l.stderr_to = os::Stream::to_file(output);
    l.no_console_window = true;
    return l;
  }

  testing::StartedProgram program_;
};

}  // namespace tarvelo::wintest
