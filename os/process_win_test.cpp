/*
 * Starts a helper program through os::launch, os::run_captured and os::launch_detached and checks
 * what reached it and what came back: arguments, environment, folder, streams, exit codes and
 * errors. The child's first argument picks what it does, and its printed text or exit code is the
 * evidence. Results come wrapped, so a test asserts that the call itself worked before it looks at
 * the value inside. One test sets a variable in this process and removes it at its end.
 */
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/child_output.h"
#include "os/process.h"
#include "os/system.h"
#include "os/text.h"
#include "os/windows_test_support.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using os::testing::kOddName;
using os::testing::kOddNameUtf8;

os::LaunchOptions child(std::vector<std::string> args) {
  os::LaunchOptions o;
  o.program = os::path_to_utf8(os::testing::child_program());
  o.args = std::move(args);
  return o;
}

TEST(WindowsProcess, ArgumentsReachTheChildUnchanged) {
  // The cases where quoting can go wrong: an empty argument, blanks and tabs, a quote inside, and
  // backslashes, which Windows parsing takes literally except in a run that leads up to a quote.
  const std::vector<std::string> args = {"plain",       "with blank", "",
                                         "quote\"d",    "tail\\",     "tail\\ x",
                                         "\\\\\"mix\\", kOddNameUtf8, "tab\there"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  auto run = os::run_captured(child(all), 30s);
  ASSERT_TRUE(run) << run.error();
  std::string expected;
  // The child prints one argument per line, so the empty one must show up as a bare newline; a
  // dropped argument would change the text.
  for (const auto& a : args)
    expected += a + "\n";
  EXPECT_EQ(run->out, expected);
  EXPECT_EQ(run->status.code, 0);
}

TEST(WindowsProcess, EnvironmentAndFolderAreTheChildsOnly) {
  tarvelo::testing::TempDir odd(kOddNameUtf8);
  // Set in this process before the launch, so the child would inherit "old" if the additions did
  // not replace it.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TARVELO_OS_KEPT", L"old"));
  auto o = child({"env", "TARVELO_OS_VAR", "TARVELO_OS_KEPT", "TARVELO_OS_GONE"});
  o.working_dir = odd.path;
  // Names are matched without case, and the last of repeated ones wins.
  o.env_additions = {{"TARVELO_OS_VAR", kOddNameUtf8},
                     {"tarvelo_os_kept", "first"},
                     {"TARVELO_OS_KEPT", "second"}};
  auto env = os::run_captured(o, 30s);
  ASSERT_TRUE(env) << env.error();
  // Adding "second" erases the entry "first", whose name is equal in upper case, just as "first"
  // had erased the inherited "old".
  EXPECT_EQ(env->out, kOddNameUtf8 + "\nsecond\n<unset>\n");
  EXPECT_EQ(os::get_env("TARVELO_OS_VAR"), std::nullopt);
  EXPECT_EQ(os::get_env("TARVELO_OS_KEPT"), "old");
  ::SetEnvironmentVariableW(L"TARVELO_OS_KEPT", nullptr);

  o.args = {"cwd"};
  auto cwd = os::run_captured(o, 30s);
  ASSERT_TRUE(cwd) << cwd.error();
  EXPECT_EQ(cwd->out, os::path_to_utf8(odd.path) + "\n");
}

TEST(WindowsProcess, StreamsGoWhereAsked) {
  tarvelo::testing::TempDir odd(kOddNameUtf8);
  const fs::path log = odd.path / L"salida.log";
  auto o = child({"out", "uno\n", "dos\n", "7"});
  // Each stream opens the file on its own here, so only append access keeps "dos" from landing on
  // top of "uno".
  o.stdout_to = os::Stream::to_file(log);
  o.stderr_to = os::Stream::to_file(log);
  auto p = os::launch(o);
  ASSERT_TRUE(p) << p.error();
  auto st = p->wait();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->code, 7);
  // Appended to, never overwritten at an offset.
  p = os::launch(o);
  ASSERT_TRUE(p && p->wait());
  EXPECT_EQ(tarvelo::testing::read_file(log), "uno\ndos\nuno\ndos\n");

  auto captured = os::run_captured(child({"out", "a", "b", "0"}), 30s);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->out, "a");
  EXPECT_EQ(captured->err, "b");

  // More than the pipe holds: the child does not stall on a full pipe.
  auto big = os::run_captured(child({"big", "1000000"}), 60s);
  ASSERT_TRUE(big) << big.error();
  // The pipe is asked for at 65536 bytes, so this output fits only if the parent keeps emptying it
  // while the child runs.
  EXPECT_EQ(big->out.size(), 1000000u);

  auto quiet = child({"out", "x", "y", "0"});
  quiet.stdout_to = os::Stream::null();
  quiet.stderr_to = os::Stream::null();
  quiet.no_console_window = true;
  auto q = os::launch(quiet);
  ASSERT_TRUE(q && q->wait());
}

// One file opened once for both of the child's streams; an old file is emptied.
TEST(WindowsProcess, ChildOutputIsOneEmptiedFileForBothStreams) {
  tarvelo::testing::TempDir odd(kOddNameUtf8);
  const fs::path log = odd.path / L"backend.log";
  std::ofstream(log) << "old content that must go\n";
  {
    os::ChildOutput output;
    ASSERT_TRUE(os::open_child_output(log, output));
    auto o = child({"out", "out\n", "err\n", "0"});
    // The launch duplicates these descriptors; duplicates refer to the same open file and share
    // its position, so the second text follows the first.
    o.stdout_to = os::Stream::to_descriptor(output.out);
    o.stderr_to = os::Stream::to_descriptor(output.err);
    auto p = os::launch(o);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->wait());
  }
  EXPECT_EQ(tarvelo::testing::read_file(log), "out\nerr\n");
}

TEST(WindowsProcess, WaitsWithLimitsAndKills) {
  auto p = os::launch(child({"sleep", "30000"}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_GT(p->pid(), 0);
  // Two layers: the outer result says whether asking worked, the inner one is empty while the
  // child still runs.
  auto r = p->try_wait();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  auto start = std::chrono::steady_clock::now();
  auto limited = p->wait_for(200ms);
  ASSERT_TRUE(limited);
  EXPECT_FALSE(*limited);
  // Ten milliseconds less than the limit, so that a wait rounded slightly short by the timer still
  // passes.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  ASSERT_TRUE(p->kill());
  auto ended = p->wait();
  ASSERT_TRUE(ended) << ended.error();
  // The code that kill() hands to TerminateProcess.
  EXPECT_EQ(ended->code, 1);
  EXPECT_TRUE(p->kill());  // ended already: nothing to do

  // Running out of time is not an error: the call succeeds and sets a flag.
  auto timed = os::run_captured(child({"sleep", "30000"}), 300ms);
  ASSERT_TRUE(timed) << timed.error();
  EXPECT_TRUE(timed->timed_out);

  auto quick = os::launch(child({"out", "", "", "3"}));
  ASSERT_TRUE(quick);
  auto code = quick->wait_for(30s);
  ASSERT_TRUE(code && *code);
  EXPECT_EQ((*code)->code, 3);

  ASSERT_TRUE(os::launch_detached(child({"sleep", "100"})));
}

TEST(WindowsProcess, ReportsWhatCannotStart) {
  os::LaunchOptions missing;
  missing.program = "tarvelo-no-such-program";
  EXPECT_FALSE(os::launch(missing));
  auto o = child({"cwd"});
  // The += joins text without a separator, so both parts form a single folder name.
  o.working_dir = fs::path(L"C:\\tarvelo-no-such-folder-") += kOddName;
  auto folder = os::launch(o);
  ASSERT_FALSE(folder);
  // CreateProcessW does not say what was wrong, so launch looks at the folder afterwards and puts
  // its name in the message.
  EXPECT_NE(folder.error().find("tarvelo-no-such-folder-" + kOddNameUtf8), std::string::npos)
      << folder.error();
  // The explicit length of 3 keeps the zero character and the "b" after it; a plain literal would
  // end at "a".
  auto nul = child({"args", std::string("a\0b", 3)});
  auto refused = os::launch(nul);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("U+0000"), std::string::npos);
}

// The child starts a grandchild bound to itself; when the child is killed,
// the job object's last handle closes and the system ends the grandchild.
TEST(WindowsProcess, DieWithParentEndsTheChildWithItsParent) {
  tarvelo::testing::TempDir odd(kOddNameUtf8);
  const fs::path pid_file = odd.path / L"pid";
  auto parent = os::launch(child({"bound", os::path_to_utf8(pid_file)}));
  ASSERT_TRUE(parent) << parent.error();
  std::string pid;
  // At most 300 rounds of 50 ms, about 15 seconds; a missing file and an empty one both mean
  // another round.
  for (int i = 0; i < 300 && pid.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    pid = os::read_regular_file(pid_file).value_or("");
  }
  ASSERT_FALSE(pid.empty()) << "the child never started its own";
  // Opened while the grandchild runs: the handle keeps its process object waitable after it ends,
  // and waiting needs no right beyond SYNCHRONIZE.
  HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  ASSERT_NE(grandchild, nullptr);
  // The timeout proves that it was still running before the kill, so its later end can be put down
  // to that.
  EXPECT_EQ(::WaitForSingleObject(grandchild, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(parent->kill());
  ASSERT_TRUE(parent->wait());
  EXPECT_EQ(::WaitForSingleObject(grandchild, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  ::CloseHandle(grandchild);
}

}  // namespace
