/*
 * Starts real programs through `os::launch` and `os::run_captured` and checks what the child
 * received, where its output went and how its end was reported. The parameterized fixture's `cmd`
 * copies the test parameter into `die_with_parent`, so each `TEST_P` body runs once through
 * `spawn` and once through `spawn_bound_to_parent`. The later plain tests choose the mode
 * themselves, because they are about lifetime: which children end with their starter, and who
 * collects the detached ones. They learn whether a process is alive from /proc, so they need
 * Linux.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include "os/process.h"
#include "os/process_test_support.h"
#include "os/system.h"
#include "tests/support/expected_matchers.h"

namespace {

using ::tarvelo::testing::ErrorContains;
using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;

os::LaunchOptions cmd(std::string program, std::vector<std::string> args = {}) {
  os::LaunchOptions o;
  o.program = std::move(program);
  o.args = std::move(args);
  return o;
}

// Every property holds on both ways of starting a child: posix_spawn, and the
// path of children bound to the shell's life.
class ProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  // Hides the free `cmd` inside the fixture, so a test body cannot forget the parameter. The `::`
  // on the inner call matters: without it the function would call itself without end.
  static os::LaunchOptions cmd(std::string program, std::vector<std::string> args = {}) {
    auto o = ::cmd(std::move(program), std::move(args));
    o.die_with_parent = GetParam();
    return o;
  }

  void SetUp() override {
    script_ = dir_ / "args.sh";
    // `for a` without a list walks the script's arguments, and the brackets make an empty one
    // visible as `[]`. The temporary stream closes at the end of this statement; a script still
    // open for writing could not be executed.
    std::ofstream(script_) << "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done\npwd >&2\n";
    fs::permissions(script_, fs::perms::owner_all);
  }

  tarvelo::testing::TempDir temp_{"tarvelo-os"};
  // Refers into `temp_`, so it must stay declared after it: members are initialized in declaration
  // order.
  const fs::path& dir_ = temp_.path;
  fs::path script_;
};

TEST_P(ProcessTest, ArgumentsReachTheChildUnchanged) {
  struct Case {
    std::vector<std::string> args;
    // When set, `launch` passes this text as one single argument and drops `args`. The second case
    // therefore expects one pair of brackets around the whole text, and no `[ignored]`.
    std::optional<std::string> raw;
    std::string expected;
  } cases[] = {
      {{"a", "b c", "", "\"q\"", "$HOME"}, {}, "[a][b c][][\"q\"][$HOME]"},
      {{"ignored"}, "--x \"y z\" w", "[--x \"y z\" w]"},
      {{}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    os::LaunchOptions o = cmd(script_.string(), c.args);
    o.raw_command_line = c.raw;
    auto r = os::run_captured(o);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->out, c.expected);
    EXPECT_EQ(r->status.code, 0);
  }
}

TEST_P(ProcessTest, FindsProgramsOnPathAndReportsMissingOnes) {
  auto r = os::run_captured(cmd("sh", {"-c", "echo hola"}));
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->out, "hola\n");

  auto missing = os::launch(cmd("tarvelo-no-such-program"));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());

  // Here the program is found and only the folder is wrong. `posix_spawn` returns a bare error
  // number, so `spawn` examines the folder afterwards, while the bound child records the stage
  // `kFolder`. Both ways must put the folder's path into the message.
  auto in_missing = cmd("sh");
  in_missing.working_dir = dir_ / "missing";
  auto bad_dir = os::launch(in_missing);
  EXPECT_THAT(bad_dir, ErrorContains("missing"));
}

TEST_P(ProcessTest, WorkingFolderAndEnvironmentAreTheChildsOnly) {
  tarvelo::testing::ScopedEnv env;
  env.unset("TARVELO_OS_TEST_VAR");
  env.set("TARVELO_OS_TEST_KEPT", "old");
  os::LaunchOptions o =
      cmd("sh", {"-c", "pwd; echo \"$TARVELO_OS_TEST_VAR/$TARVELO_OS_TEST_KEPT\""});
  o.working_dir = dir_;
  // The repeated name checks that the last assignment wins: `child_environment` drops the
  // inherited `old`, then walks the additions backwards and keeps `second`, so the child prints
  // `nuevo/second`.
  o.env_additions = {{"TARVELO_OS_TEST_VAR", "nuevo"},
                     {"TARVELO_OS_TEST_KEPT", "first"},
                     {"TARVELO_OS_TEST_KEPT", "second"}};
  auto r = os::run_captured(o);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->out, fs::canonical(dir_).string() + "\nnuevo/second\n");
  EXPECT_FALSE(os::get_env("TARVELO_OS_TEST_VAR"));
  EXPECT_EQ(os::get_env("TARVELO_OS_TEST_KEPT"), "old");
}

TEST_P(ProcessTest, StreamsGoWhereAsked) {
  fs::path log = dir_ / "out.log";
  std::ofstream(log) << "antes\n";
  os::LaunchOptions o = cmd("sh", {"-c", "cat; echo salida; echo error >&2"});
  // The two streams open the file separately, each with its own position. `O_APPEND` is what keeps
  // `antes` and puts `error` after `salida` instead of over it.
  o.stdout_to = os::Stream::to_file(log);
  o.stderr_to = os::Stream::to_file(log);
  auto p = os::launch(o);
  ASSERT_THAT(p, IsOk());
  auto st = p->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);  // stdin was empty, so cat ended at once
  EXPECT_EQ(tarvelo::testing::read_file(log), "antes\nsalida\nerror\n");

  o.stdout_to = os::Stream::null();
  o.stderr_to = os::Stream::capture();
  auto q = os::launch(o);
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->wait());
  EXPECT_EQ(q->captured_stdout(), "");
  EXPECT_EQ(q->captured_stderr(), "error\n");
}

TEST_P(ProcessTest, StreamsShareOneDescriptorAndItsPosition) {
  fs::path log = dir_ / "shared.log";
  // Opened without `O_APPEND`, so the order of the lines rests on the shared position alone. `dup`
  // and the `F_DUPFD_CLOEXEC` copies made by `open_target` all refer to the same open file.
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  int err = ::dup(out);
  os::LaunchOptions o = cmd("sh", {"-c", "echo uno; echo dos >&2; echo tres"});
  o.stdout_to = os::Stream::to_descriptor(out);
  o.stderr_to = os::Stream::to_descriptor(err);
  auto p = os::launch(o);
  ASSERT_THAT(p, IsOk());
  ASSERT_TRUE(p->wait());
  // The caller keeps its descriptors; the child wrote through copies.
  EXPECT_EQ(::write(out, "cuatro\n", 7), 7);
  ::close(err);
  ::close(out);
  // The child's three lines take 4 + 4 + 5 bytes, which leaves the shared position at 13, where
  // `cuatro` begins. With a position of its own, the caller would have written over `uno`.
  EXPECT_EQ(tarvelo::testing::read_file(log), "uno\ndos\ntres\ncuatro\n");
}

TEST_P(ProcessTest, CapturesMoreThanAPipeHolds) {
  // A Linux pipe holds 64 KiB by default, so `head` blocks until someone reads. Waiting for the
  // exit first and reading afterwards would stall until the time limit.
  auto r = os::run_captured(cmd("sh", {"-c", "head -c 1000000 /dev/zero; echo x >&2"}),
                            std::chrono::seconds(30));
  ASSERT_THAT(r, IsOk());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out.size(), 1000000u);
  EXPECT_EQ(r->err, "x\n");
}

TEST_P(ProcessTest, ShellDescriptorsDoNotLeakIntoTheChild) {
  int opened = ::open((dir_ / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  // A high number, apart from what `ls` opens itself; dup2 leaves off O_CLOEXEC.
  int fd = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(fd, 57);
  auto r = os::run_captured(cmd("sh", {"-c", "ls /proc/self/fd"}));
  ::close(fd);
  ASSERT_TRUE(r);
  std::istringstream lines(r->out);
  // `ls` writes one name per line when its output is not a terminal, so whole lines can be
  // compared and 57 cannot match part of another number.
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(line, std::to_string(fd));
}

TEST_P(ProcessTest, ArgumentsHoldingNulAreRefusedAndRunNothing) {
  // The explicit length keeps the NUL and the `b`; built from the literal alone, the string would
  // end after `a`.
  const std::string nul("a\0b", 3);
  auto marker = dir_ / "ran";
  auto touch = [&] { return cmd("sh", {"-c", "touch " + marker.string(), "sh"}); };
  std::vector<os::LaunchOptions> cases(5, touch());
  cases[0].program = "sh" + nul;
  cases[1].args.push_back(nul);
  cases[2].raw_command_line = nul;
  cases[3].env_additions = {{"TARVELO_OS_TEST_VAR", nul}};
  cases[4].working_dir = dir_ / nul;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    fs::remove(marker);
    auto p = os::launch(cases[i]);
    EXPECT_FALSE(p);
    if (p)
      (void)p->wait();
    EXPECT_FALSE(fs::exists(marker));
  }
  // The same command without a NUL must create the marker; otherwise its absence above would prove
  // nothing.
  ASSERT_TRUE(os::run_captured(touch()));
  EXPECT_TRUE(fs::exists(marker));
}

// Whatever the shell's thread blocks or ignores, the child starts clean.
TEST_P(ProcessTest, ChildStartsWithNoBlockedOrIgnoredSignals) {
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
  // An ignored signal stays ignored across exec, unlike one with a handler, so the launcher has to
  // reset it explicitly.
  auto old_int = ::signal(SIGINT, SIG_IGN);
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  auto r = os::run_captured(cmd("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}));
  ::signal(SIGPIPE, old_pipe);
  ::signal(SIGINT, old_int);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_THAT(r, IsOk());
  std::istringstream lines(r->out);
  std::string name;
  // Starting from all ones makes empty output fail the checks: once reading `name` fails, the
  // numbers are left untouched.
  unsigned long long blocked_bits = ~0ull, ignored_bits = ~0ull;
  lines >> name >> std::hex >> blocked_bits >> name >> ignored_bits;
  EXPECT_EQ(blocked_bits, 0u) << r->out;
  // Signals 1 to 31; the C library keeps 32 and 33 for itself.
  EXPECT_EQ(ignored_bits & 0x7fffffffu, 0u) << r->out;
}

TEST_P(ProcessTest, ExitCodesSignalsAndWaiting) {
  auto code = os::run_captured(cmd("sh", {"-c", "exit 75"}));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->status.code, 75);

  auto signalled = os::run_captured(cmd("sh", {"-c", "kill -TERM $$"}));
  ASSERT_TRUE(signalled);
  EXPECT_FALSE(signalled->status.code);
  EXPECT_EQ(signalled->status.signal, SIGTERM);

  auto p = os::launch(cmd("sleep", {"30"}));
  ASSERT_TRUE(p);
  auto running = p->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  auto still = p->wait_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  ASSERT_TRUE(p->kill());
  auto ended = p->wait();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->code);
  EXPECT_EQ(ended->signal, SIGKILL);
  EXPECT_TRUE(p->kill());  // already reaped: nothing to stop, no error
  // The answer comes from the stored status. A second `waitpid` for a reaped child would fail with
  // `ECHILD`.
  auto again = p->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->signal, SIGKILL);
}

TEST_P(ProcessTest, RunCapturedStopsAChildPastItsLimit) {
  // `exec` makes `sleep` take over the shell's process, so the kill reaches it. As a grandchild it
  // would survive and hold the pipe open.
  auto r = os::run_captured(cmd("sh", {"-c", "echo empieza; exec sleep 30"}),
                            std::chrono::milliseconds(200));
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->status.code);
  EXPECT_EQ(r->out, "empieza\n");
}

INSTANTIATE_TEST_SUITE_P(Launch, ProcessTest, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? "BoundToParent" : "Spawn";
});

// Gone, or a zombie waiting for whoever adopted it.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
      return true;
    // The program name stands in parentheses and may itself hold spaces or `)`, so the state is
    // read after the last `)`: `12 (sleep) S 1` leaves ` S 1`, which gives `S`.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    rest >> state;
    if (state == "Z" || state == "X")
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

os::LaunchOptions quiet_sleep(bool bound) {
  auto o = cmd("sleep", {"30"});
  // A sleeper can outlive its starter, and with inherited streams it would keep the test's own
  // output open.
  o.stdout_to = os::Stream::null();
  o.stderr_to = os::Stream::null();
  o.die_with_parent = bound;
  return o;
}

fs::path pid_file(pid_t owner) {
  return fs::temp_directory_path() / ("tarvelo-os-parent-death-" + std::to_string(owner));
}

TEST(DieWithParent, TheChildEndsWithTheProcessThatStartedIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Runs in a fresh copy of this test program, a child of this one.
        std::ofstream out(pid_file(::getppid()));
        for (bool bound : {true, false}) {
          // The handle is destroyed at the end of each pass, which closes descriptors but does not
          // stop the child. The bound child goes first, matching the order in which the pids are
          // read back.
          auto p = os::launch(quiet_sleep(bound));
          out << (p ? p->pid() : -1) << "\n";
        }
        out.close();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(pid_file(::getpid()));
  pid_t bound = -1, free = -1;
  in >> bound >> free;
  // Removed before the assertions, since a failing `ASSERT` leaves the test at once.
  fs::remove(pid_file(::getpid()));
  ASSERT_GT(bound, 0);
  ASSERT_GT(free, 0);
  // The limits differ on purpose: 10 s is a ceiling that returns as soon as the child is gone,
  // while the 300 ms below are waited out in full when the free child lives.
  EXPECT_TRUE(ended_within(bound, std::chrono::seconds(10)));
  EXPECT_FALSE(ended_within(free, std::chrono::milliseconds(300)));
  ::kill(free, SIGKILL);
}

TEST(DieWithParent, TheChildOutlivesTheThreadThatStartedIt) {
  std::optional<std::expected<os::Process, std::string>> started;
  // After `join` the launching thread is gone. Had it started the child itself, the parent-death
  // signal would have fired by now; `ParentThread` does the starting instead.
  std::thread([&] { started = os::launch(quiet_sleep(true)); }).join();
  ASSERT_TRUE(started && *started) << started->error();
  auto& child = **started;
  EXPECT_FALSE(ended_within(child.pid(), std::chrono::milliseconds(300)));
  auto running = child.try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  ASSERT_TRUE(child.kill());
  EXPECT_EQ(child.wait()->signal, SIGKILL);
}

TEST(Detached, ChildrenAreCollectedWithoutAThreadEach) {
  // Children left by earlier tests must be gone first, as the later check would count them too.
  ASSERT_TRUE(os::testing::all_children_collected(std::chrono::seconds(10)));
  auto threads = os::testing::thread_count();
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(os::launch_detached(cmd("sleep", {"0.5"})));
  // The extra one allows for the collector's thread, started at the first hand-over; a thread per
  // child would add up to 20.
  EXPECT_LE(os::testing::thread_count(), threads + 1);
  EXPECT_TRUE(os::testing::all_children_collected(std::chrono::seconds(10)));

  // Handed over while it runs, or after it has ended.
  auto running = os::launch(cmd("sleep", {"0.2"}));
  auto ended = os::launch(cmd("true"));
  ASSERT_TRUE(running && ended);
  // After 100 ms `true` has normally ended, so `detach` reaps it in its own `try_wait`, while
  // `sleep 0.2` still runs and goes to the collector.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  os::detach(std::move(*running));
  os::detach(std::move(*ended));
  EXPECT_TRUE(os::testing::all_children_collected(std::chrono::seconds(10)));
  EXPECT_LE(os::testing::thread_count(), threads + 1);
}

}  // namespace
