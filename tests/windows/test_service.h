// A service of the tests' own under the system's sc.exe (Wine's under Wine):
// TestService.exe, put beside the test program with
// `tarvelo_windows_standins(<target> NAMES TestService)`, created when the
// object is made and stopped and deleted when it goes.
#pragma once

#include <windows.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/system.h"
#include "os/text.h"
#include "tests/support/program.h"

namespace tarvelo::wintest {

namespace fs = std::filesystem;
using testing::ProgramRun;

// The folder of the running test program, where its stand-ins were put.
inline fs::path own_dir() {
  return os::current_exe().value_or(fs::path()).parent_path();
}

// The system's own sc.exe, never a stand-in beside the program.
inline fs::path system_sc() {
  wchar_t dir[MAX_PATH + 1];
  GetSystemDirectoryW(dir, MAX_PATH + 1);
  return fs::path(dir) / L"sc.exe";
}

inline ProgramRun sc(std::vector<std::string> args) {
  os::LaunchOptions o;
  o.program = os::path_to_utf8(system_sc());
  o.args = std::move(args);
  return testing::run_program(o, std::chrono::seconds(30));
}

// The number on sc's "STATE : 4 RUNNING" line, if there is one.
inline std::optional<int> service_state(std::string_view output) {
  auto at = output.find("STATE");
  if (at == std::string_view::npos || (at = output.find(':', at)) == std::string_view::npos)
    return std::nullopt;
  at = output.find_first_not_of(' ', at + 1);
  int state = 0;
  if (at == std::string_view::npos ||
      std::from_chars(output.data() + at, output.data() + output.size(), state).ec != std::errc{})
    return std::nullopt;
  return state;
}

class TestService {
 public:
  // Under a name no other run uses unless `name` is given.
  explicit TestService(std::string name = {},
                       const fs::path& program = own_dir() / L"TestService.exe")
      : name_(!name.empty() ? std::move(name)
                            : "TarveloTest" + std::to_string(GetCurrentProcessId()) + "x" +
                                  std::to_string(GetTickCount64())) {
    created_ = sc({"create", name_, "binPath=", "\"" + os::path_to_utf8(program) + "\""});
  }
  ~TestService() {
    if (auto state = service_state(query().output); state && *state != SERVICE_STOPPED) {
      stop();
      (void)wait_for(SERVICE_STOPPED, std::chrono::seconds(10));
    }
    sc({"delete", name_});
  }
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  const std::string& name() const { return name_; }
  // What `sc create` answered.
  const ProgramRun& created() const { return created_; }
  ProgramRun start() const { return sc({"start", name_}); }
  ProgramRun stop() const { return sc({"stop", name_}); }
  ProgramRun query() const { return sc({"query", name_}); }
  // Queries until the service reports `state` (SERVICE_RUNNING, ...) or the time is up.
  bool wait_for(int state, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      if (service_state(query().output) == state)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

 private:
  std::string name_;
  ProgramRun created_;
};

}  // namespace tarvelo::wintest
