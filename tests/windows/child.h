// Programs started by the Windows tests: the command line from UTF-16
// arguments, both standard streams into one file, waits with a limit. A child
// still running when its object goes is ended.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/standins/windows/standin.h"

namespace tarvelo::wintest {

namespace fs = std::filesystem;
using standin::utf8;
using standin::wide;

// One argument as the C runtime's parser reads it back.
inline std::wstring command_line_arg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

// The folder of the running test program, where its stand-ins were put.
inline fs::path own_dir() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path();
}

struct ChildOptions {
  fs::path cwd;                                            // the test's own when empty
  std::vector<std::pair<std::wstring, std::wstring>> env;  // set on top of the test's own
};

class Child {
 public:
  // argv[0] is looked for as CreateProcessW does without an application name.
  Child(const std::vector<std::wstring>& argv, const fs::path& output, const ChildOptions& o = {}) {
    std::wstring line;
    for (const auto& a : argv)
      line += (line.empty() ? L"" : L" ") + command_line_arg(a);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    std::wstring block = environment_with(o.env);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                       o.cwd.empty() ? nullptr : o.cwd.c_str(), &si, &pi)) {
      process_ = pi.hProcess;
      pid_ = pi.dwProcessId;
      CloseHandle(pi.hThread);
    } else {
      error_ = GetLastError();
    }
    CloseHandle(out);
    CloseHandle(in);
  }
  ~Child() {
    if (process_) {
      if (!wait(0))
        kill();
      CloseHandle(process_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD start_error() const { return error_; }
  DWORD pid() const { return pid_; }
  // The exit code, or nothing while it still runs after `ms`.
  std::optional<DWORD> wait(DWORD ms) const {
    DWORD code = 0;
    if (!process_ || WaitForSingleObject(process_, ms) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_, &code))
      return std::nullopt;
    return code;
  }
  void kill() const {
    if (process_) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
  }

 private:
  static std::wstring environment_with(
      const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
    std::wstring block;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* p = own; *p; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      bool replaced = false;
      for (const auto& [name, value] : extra)
        replaced |= entry.size() > name.size() && entry[name.size()] == L'=' &&
                    _wcsnicmp(entry.data(), name.c_str(), name.size()) == 0;
      if (!replaced)
        block.append(entry) += L'\0';
    }
    FreeEnvironmentStringsW(own);
    for (const auto& [name, value] : extra)
      block.append(name + L"=" + value) += L'\0';
    return block += L'\0';
  }

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  DWORD error_ = 0;
};

struct RunResult {
  std::optional<DWORD> exit_code;  // nothing when it did not end in time (it is ended then)
  std::string output;              // both streams, as written
};

// Runs a program to its end (at most `limit_ms`) and gives what it wrote.
inline RunResult run(const std::vector<std::wstring>& argv,
                     const ChildOptions& options = {},
                     DWORD limit_ms = 60000) {
  tarvelo::testing::TempDir dir("run");
  const fs::path output = dir.path / L"output.txt";
  RunResult r;
  {
    Child child(argv, output, options);
    r.exit_code = child.wait(limit_ms);
  }
  r.output = standin::read(output).value_or("");
  return r;
}

}  // namespace tarvelo::wintest
