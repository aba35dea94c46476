// A service of the tests' own under the system's sc.exe (Wine's under Wine):
// TestService.exe, put beside the test program with
// `tarvelo_windows_standins(<target> NAMES TestService)`, created under a name
// no other run uses and stopped and deleted when the object goes.
#pragma once

#include <charconv>
#include <chrono>
#include <thread>

#include "tests/windows/child.h"

namespace tarvelo::wintest {

// The system's own sc.exe, never a stand-in beside the program.
inline fs::path system_sc() {
  wchar_t dir[MAX_PATH + 1];
  GetSystemDirectoryW(dir, MAX_PATH + 1);
  return fs::path(dir) / L"sc.exe";
}

inline RunResult sc(std::vector<std::wstring> args) {
  args.insert(args.begin(), system_sc().wstring());
  return run(args, {}, 30000);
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
  explicit TestService(const fs::path& program = own_dir() / L"TestService.exe")
      : name_(L"TarveloTest" + std::to_wstring(GetCurrentProcessId()) + L"x" +
              std::to_wstring(GetTickCount64())) {
    created_ = sc({L"create", name_, L"binPath=", L"\"" + program.wstring() + L"\""});
  }
  ~TestService() {
    if (auto state = service_state(query().output); state && *state != SERVICE_STOPPED) {
      stop();
      (void)wait_for(SERVICE_STOPPED, std::chrono::seconds(10));
    }
    sc({L"delete", name_});
  }
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  const std::wstring& name() const { return name_; }
  // What `sc create` answered.
  const RunResult& created() const { return created_; }
  RunResult start() const { return sc({L"start", name_}); }
  RunResult stop() const { return sc({L"stop", name_}); }
  RunResult query() const { return sc({L"query", name_}); }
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
  std::wstring name_;
  RunResult created_;
};

}  // namespace tarvelo::wintest
