/*
 * Runs real programs through launch and run_captured and checks what the child received, where its
 * output went and how its end is reported. Most cases use `sh`; the fixture also writes a small
 * script that prints its arguments, inside a fresh folder removed after each test. The cases cover
 * argument passing, program lookup, environment, stream targets, large output, descriptor
 * inheritance, signals and time limits.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "os/process.h"
#include "os/system.h"

namespace {

namespace fs = std::filesystem;

os::LaunchOptions cmd(std::string program, std::vector<std::string> args = {}) {
  os::LaunchOptions o;
  o.program = std::move(program);
  o.args = std::move(args);
  return o;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvelo-os-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    script_ = dir_ / "args.sh";
    // Each argument goes in brackets, so empty ones and inner spaces show. The temporary stream
    // closes at the end of this statement, before the script is run.
    std::ofstream(script_) << "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done\npwd >&2\n";
    fs::permissions(script_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  fs::path script_;
};

TEST_F(ProcessTest, ArgumentsReachTheChildUnchanged) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> raw;
    // "$HOME" coming back literally shows that no shell expands the arguments. In the second case
    // the raw line replaces "ignored" and stays one argument, spaces and quotes included.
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
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, c.expected);
    EXPECT_EQ(r->status.code, 0);
  }
}

TEST_F(ProcessTest, FindsProgramsOnPathAndReportsMissingOnes) {
  auto r = os::run_captured(cmd("sh", {"-c", "echo hola"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "hola\n");

  // Lookup fails here before any fork, so the error comes straight from launch.
  auto missing = os::launch(cmd("tarvelo-no-such-program"));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());

  // `sh` exists, so the failure is the child's chdir, sent back through the report pipe with the
  // folder's name.
  auto in_missing = cmd("sh");
  in_missing.working_dir = dir_ / "missing";
  auto bad_dir = os::launch(in_missing);
  ASSERT_FALSE(bad_dir);
  EXPECT_NE(bad_dir.error().find("missing"), std::string::npos);
}

TEST_F(ProcessTest, WorkingFolderAndEnvironmentAreTheChildsOnly) {
  ::unsetenv("TARVELO_OS_TEST_VAR");
  ::setenv("TARVELO_OS_TEST_KEPT", "old", 1);
  os::LaunchOptions o =
      cmd("sh", {"-c", "pwd; echo \"$TARVELO_OS_TEST_VAR/$TARVELO_OS_TEST_KEPT\""});
  o.working_dir = dir_;
  o.env_additions = {{"TARVELO_OS_TEST_VAR", "nuevo"},
                     {"TARVELO_OS_TEST_KEPT", "first"},
                     {"TARVELO_OS_TEST_KEPT", "second"}};
  auto r = os::run_captured(o);
  ASSERT_TRUE(r) << r.error();
  // `pwd` prints the resolved path, hence canonical in case the temporary folder sits behind a
  // link. "second" wins over both the inherited "old" and the earlier addition "first".
  EXPECT_EQ(r->out, fs::canonical(dir_).string() + "\nnuevo/second\n");
  EXPECT_FALSE(os::get_env("TARVELO_OS_TEST_VAR"));
  EXPECT_EQ(os::get_env("TARVELO_OS_TEST_KEPT"), "old");
  ::unsetenv("TARVELO_OS_TEST_KEPT");
}

TEST_F(ProcessTest, StreamsGoWhereAsked) {
  fs::path log = dir_ / "out.log";
  // Existing content must survive, since file targets are appended to.
  std::ofstream(log) << "antes\n";
  os::LaunchOptions o = cmd("sh", {"-c", "cat; echo salida; echo error >&2"});
  o.stdout_to = os::Stream::to_file(log);
  o.stderr_to = os::Stream::to_file(log);
  auto p = os::launch(o);
  ASSERT_TRUE(p) << p.error();
  auto st = p->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);  // stdin was empty, so cat ended at once
  EXPECT_EQ(read(log), "antes\nsalida\nerror\n");

  // The same options serve a second launch: discarded stdout leaves its buffer empty while stderr
  // is captured.
  o.stdout_to = os::Stream::null();
  o.stderr_to = os::Stream::capture();
  auto q = os::launch(o);
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->wait());
  EXPECT_EQ(q->captured_stdout(), "");
  EXPECT_EQ(q->captured_stderr(), "error\n");
}

TEST_F(ProcessTest, StreamsShareOneDescriptorAndItsPosition) {
  fs::path log = dir_ / "shared.log";
  // Opened without O_APPEND, so the lines keep their order only if every copy shares one file
  // position.
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  // dup shares the open file and its offset; a second open would start at 0 and overwrite.
  int err = ::dup(out);
  os::LaunchOptions o = cmd("sh", {"-c", "echo uno; echo dos >&2; echo tres"});
  o.stdout_to = os::Stream::to_descriptor(out);
  o.stderr_to = os::Stream::to_descriptor(err);
  auto p = os::launch(o);
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(p->wait());
  // The caller keeps its descriptors; the child wrote through copies.
  EXPECT_EQ(::write(out, "cuatro\n", 7), 7);
  ::close(err);
  ::close(out);
  EXPECT_EQ(read(log), "uno\ndos\ntres\ncuatro\n");
}

TEST_F(ProcessTest, CapturesMoreThanAPipeHolds) {
  // A million bytes is far more than the usual 64 KiB of a Linux pipe, so the child can finish
  // only if the output is read while waiting. The 30 seconds keep a stall from hanging the test.
  auto r = os::run_captured(cmd("sh", {"-c", "head -c 1000000 /dev/zero; echo x >&2"}),
                            std::chrono::seconds(30));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out.size(), 1000000u);
  EXPECT_EQ(r->err, "x\n");
}

TEST_F(ProcessTest, ShellDescriptorsDoNotLeakIntoTheChild) {
  int opened = ::open((dir_ / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  // A high number, apart from what `ls` opens itself; dup2 leaves off O_CLOEXEC.
  int fd = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(fd, 57);
  auto r = os::run_captured(cmd("sh", {"-c", "ls /proc/self/fd"}));
  ::close(fd);
  ASSERT_TRUE(r);
  std::istringstream lines(r->out);
  // `ls` writes one name per line into a pipe, so whole lines can be compared with "57".
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(line, std::to_string(fd));
}

TEST_F(ProcessTest, ExitCodesSignalsAndWaiting) {
  auto code = os::run_captured(cmd("sh", {"-c", "exit 75"}));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->status.code, 75);

  auto signalled = os::run_captured(cmd("sh", {"-c", "kill -TERM $$"}));
  ASSERT_TRUE(signalled);
  // A child ended by a signal has no exit code at all, which tells it apart from one that returned
  // a number.
  EXPECT_FALSE(signalled->status.code);
  EXPECT_EQ(signalled->status.signal, SIGTERM);

  auto p = os::launch(cmd("sleep", {"30"}));
  ASSERT_TRUE(p);
  // A successful result holding an empty status means "still running", hence the two separate
  // checks.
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
  // Asking again returns the stored status without another waitpid.
  auto again = p->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->signal, SIGKILL);
}

TEST_F(ProcessTest, RunCapturedStopsAChildPastItsLimit) {
  // `exec` makes sleep take the shell's place, so the kill hits sleep itself and no leftover
  // process holds the pipes open. The line printed before the limit must still be returned.
  auto r = os::run_captured(cmd("sh", {"-c", "echo empieza; exec sleep 30"}),
                            std::chrono::milliseconds(200));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->status.code);
  EXPECT_EQ(r->out, "empieza\n");
}

}  // namespace
