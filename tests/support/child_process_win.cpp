/*
 * Starts the test program again on one test and talks with it through a report file, since there
 * is no fork. The parent passes the Child's number, the report path and its temp folders in the
 * environment; the new process reads them at start-up, counts its own Childs and runs the body of
 * the one whose number matches. The parent reads the growing file from its own handle and learns
 * of the end from the process, as a file gives no end-of-stream signal.
 */
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "os/process.h"
#include "os/random.h"
#include "os/system.h"
#include "os/text.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir_internal.h"

namespace tarvelo::testing {

namespace fs = std::filesystem;

namespace {

// What the parent tells the test program it starts again.
constexpr const char* kIndexVariable = "TARVELO_TEST_CHILD";
constexpr const char* kReportVariable = "TARVELO_TEST_CHILD_REPORT";
constexpr const char* kFoldersVariable = "TARVELO_TEST_CHILD_DIRS";
// Windows forbids it in file names, so it can part them.
constexpr char kFolderSeparator = '|';

// This process as a child: which Child of its one test runs here, and where
// the reports go. Read once at start-up, before any test makes its folders,
// and taken out of the environment, which the body's own children inherit.
struct Role {
  // Set only in a process that was started as a child; when empty, each Child here launches a
  // process.
  std::optional<int> index;
  fs::path report;
};

void unset(const char* name) {
  ::SetEnvironmentVariableW(os::path_from_utf8(name).c_str(), nullptr);
}

Role read_role() {
  Role role;
  const auto index = os::get_env(kIndexVariable);
  const auto report = os::get_env(kReportVariable);
  const auto folders = os::get_env(kFoldersVariable);
  for (const char* name : {kIndexVariable, kReportVariable, kFoldersVariable})
    unset(name);
  if (!index || !report)
    return role;
  role.index = std::atoi(index->c_str());
  role.report = os::path_from_utf8(*report);
  std::vector<fs::path> parents;
  // Splits the list that join_folders made. With "C:\a|C:\b" the first end is 4 and at becomes 5;
  // then find gives npos, which min cuts to the size 9, and at = 10 ends the loop.
  for (std::size_t at = 0; folders && at < folders->size();) {
    std::size_t end = std::min(folders->find(kFolderSeparator, at), folders->size());
    parents.push_back(os::path_from_utf8(folders->substr(at, end - at)));
    at = end + 1;
  }
  internal::take_over_temp_dirs(std::move(parents));
  return role;
}

const Role& role() {
  static const Role r = read_role();
  return r;
}

// This initializer makes role() run at start-up. Without it the first Child would trigger the
// reading, when the test may already have made folders and started programs that inherit the
// variables.
[[maybe_unused]] const bool g_role_read = (role(), true);

// Stays invalid outside a child's body, which makes fail and note do nothing there.
HANDLE g_report = INVALID_HANDLE_VALUE;
// Once true, a Child made inside the body launches a process of its own instead of being compared
// with role().
bool g_in_body = false;

void report_line(std::string_view kind, std::string_view text) {
  if (g_report == INVALID_HANDLE_VALUE)
    return;
  // An empty text adds no space, as take compares the whole line with "BEGIN".
  const std::string line = std::string(kind) + (text.empty() ? "" : " ") + std::string(text) + "\n";
  DWORD written = 0;
  ::WriteFile(g_report, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The Childs of the running test are counted, as the child finds its own by number.
int next_index() {
  static const ::testing::TestInfo* test = nullptr;
  static int count = 0;
  const auto* current = ::testing::UnitTest::GetInstance()->current_test_info();
  // Another test starts again at 0, so a number means the same in parent and child. For the second
  // Child of a test the number is 1: in its process, Child 0 is inert and Child 1 runs its body.
  if (current != test) {
    test = current;
    count = 0;
  }
  return count++;
}

[[noreturn]] void run_body(const std::function<void()>& body) {
  // With append access alone, each write lands at the end of the file the parent has already
  // created and is reading.
  g_report = ::CreateFileW(role().report.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A crash ends the child with its code instead of waiting on a dialog.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  g_in_body = true;
  // Sent before the body, so that reap can tell a child that failed on its way here from one whose
  // body ran.
  report_line("BEGIN", "");
  body();
  fail("the scenario returned instead of ending the process");
  // Ends at once, without running static destructors, exit handlers or the rest of the test.
  std::_Exit(97);
}

std::string join_folders(const std::vector<fs::path>& folders) {
  std::string out;
  for (const fs::path& f : folders)
    out += (out.empty() ? "" : std::string(1, kFolderSeparator)) + os::path_to_utf8(f);
  return out;
}

}  // namespace

struct Child::Running {
  std::optional<os::Process> process;
  fs::path report;  // the child's report lines
  fs::path output;  // what it printed, both streams
  HANDLE reader = INVALID_HANDLE_VALUE;
  // Set by read_some when the process is found ended; the destructor then does not kill it.
  // `reaped` is set later, when the exit code has been put into the outcome.
  bool ended = false;
  bool reaped = false;
};

void fail(std::string_view text) {
  report_line("FAIL", text);
}

void note(std::string_view text) {
  report_line("NOTE", text);
}

Child::Child(std::function<void()> body) : running_(std::make_unique<Running>()) {
  const int index = next_index();
  if (role().index && !g_in_body) {
    if (index != *role().index) {
      inert_ = true;
      return;
    }
    run_body(body);
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto exe = os::current_exe();
  if (!test || !exe) {
    outcome_.failures.push_back("the child could not be started: no test program or test");
    return;
  }
  char name[40];
  std::snprintf(name, sizeof name, "tarvelo-child-%lu-%016llx", ::GetCurrentProcessId(),
                static_cast<unsigned long long>(os::random_u64()));
  running_->report = os::temp_dir() / (std::string(name) + ".report");
  running_->output = os::temp_dir() / (std::string(name) + ".out");
  // Opened before the launch and kept open, so its position marks what was read so far. The share
  // flags let the child append meanwhile, and CREATE_NEW refuses a name that is already taken.
  running_->reader = ::CreateFileW(running_->report.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (running_->reader == INVALID_HANDLE_VALUE) {
    outcome_.failures.push_back("no report file for the child");
    return;
  }
  os::LaunchOptions o;
  o.program = os::path_to_utf8(*exe);
  // The full name selects just this test. The second flag matters when the test is a disabled one
  // that was run on request: the child would otherwise skip it.
  o.args = {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name(),
            "--gtest_also_run_disabled_tests"};
  o.env_additions = {{kIndexVariable, std::to_string(index)},
                     {kReportVariable, os::path_to_utf8(running_->report)},
                     {kFoldersVariable, join_folders(internal::temp_dirs_of_this_test())}};
  o.stdout_to = os::Stream::to_file(running_->output);
  o.stderr_to = os::Stream::to_file(running_->output);
  o.no_console_window = true;
  auto process = os::launch(o);
  if (!process) {
    outcome_.failures.push_back("the child could not be started: " + process.error());
    return;
  }
  // Read before the process is moved away. On the failure paths above `process` stays empty, so
  // finish returns at once with the recorded failure.
  pid_ = process->pid();
  running_->process = std::move(*process);
}

Child::~Child() {
  Running& r = *running_;
  if (r.process && !r.ended) {
    (void)r.process->kill();
    (void)r.process->wait_for(std::chrono::seconds(10));
  }
  r.process.reset();
  if (r.reader != INVALID_HANDLE_VALUE)
    ::CloseHandle(r.reader);
  // Files go last, after the process has ended and the reader is closed, as Windows may refuse to
  // remove a file still in use. The paths are empty in an inert Child.
  std::error_code ignored;
  for (const fs::path& f : {r.report, r.output})
    if (!f.empty())
      fs::remove(f, ignored);
}

bool Child::read_some(std::chrono::steady_clock::time_point deadline) {
  Running& r = *running_;
  if (!r.process || r.reader == INVALID_HANDLE_VALUE)
    return false;
  auto drain = [&] {
    bool got = false;
    char buf[4096];
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, which means nothing new yet rather
    // than the end of the reports.
    while (::ReadFile(r.reader, buf, sizeof buf, &n, nullptr) && n > 0) {
      take(std::string_view(buf, n));
      got = true;
    }
    return got;
  };
  while (std::chrono::steady_clock::now() < deadline) {
    if (drain())
      return true;
    if (r.ended)
      return false;
    auto status = r.process->try_wait();
    // A failed query counts as an end too, so the loop does not go on asking about a process it
    // cannot observe.
    if (!status || *status) {
      // Ended: what it wrote before its end is all in the file now.
      r.ended = true;
      // The child may have written between the empty drain above and its end, so a last pass picks
      // that up.
      drain();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Child::reap(std::chrono::steady_clock::time_point deadline) {
  Running& r = *running_;
  if (!r.process || r.reaped)
    return true;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Clamped to 0, so a deadline already past still asks once whether the child has ended.
  auto status = r.process->wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status || !*status)
    return false;
  // Uses a fresh second for each call, because read_some reads nothing past its deadline and the
  // caller's may be used up.
  while (read_some(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
  }
  r.reaped = true;
  outcome_.exit_code = (*status)->code.value_or(-1);
  // No "BEGIN" means the process ended before reaching this Child, so what it printed is the only
  // account of why.
  if (!began_)
    outcome_.failures.push_back("the child ended before its body began; it printed:\n" +
                                read_file(r.output));
  return true;
}

bool process_exists(int pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                           static_cast<DWORD>(pid));
  if (!h)
    return false;
  // Windows keeps no zombies: an ended process counts as gone.
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

bool kill_process(int pid) {
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h)
    return false;
  const bool killed = ::TerminateProcess(h, 1);
  ::CloseHandle(h);
  return killed;
}

}  // namespace tarvelo::testing
