// The test aids themselves: what other tests take on trust from them.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/net.h"
#include "os/system.h"
#include "os/text.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_home.h"

namespace tarvelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::DescribeMatcher;
using ::testing::Eq;
using ::testing::Not;
using ::testing::PrintToString;
using ::testing::StartsWith;

TEST(TempDir, FreshOwnerOnlyAndGoneWithEverythingInIt) {
  fs::path kept;
  {
    TempDir a("support-test"), b("support-test");
    ASSERT_TRUE(fs::is_directory(a.path));
    EXPECT_NE(a.path, b.path);
    EXPECT_EQ(a.path.parent_path(), os::temp_dir());
    EXPECT_TRUE(os::path_to_utf8(a.path.filename()).starts_with("support-test-"));
#ifndef _WIN32
    EXPECT_EQ(fs::status(a.path).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    write_file(a.path / "deep" / "er" / "file", "x");
    kept = a.path;
  }
  EXPECT_FALSE(fs::exists(kept));
}

// The temporary folder comes from the environment that ScopedEnv set, and
// names outside ASCII survive on their way through it and into the folder.
TEST(TempDir, UnderAParentNamedOutsideAscii) {
  TempDir outer("support-test");
  const fs::path parent = outer.path / os::path_from_utf8(kOddName + " temp");
  ASSERT_TRUE(fs::create_directory(parent));
  fs::path kept;
  {
    ScopedEnv env;
    for (const char* name : {"TMPDIR", "TMP", "TEMP"})
      env.set(name, os::path_to_utf8(parent));
    ASSERT_EQ(os::path_to_utf8(os::temp_dir()), os::path_to_utf8(parent));
    TempDir inner(kOddName);
    ASSERT_TRUE(fs::is_directory(inner.path));
    EXPECT_EQ(inner.path.parent_path(), parent);
    EXPECT_TRUE(os::path_to_utf8(inner.path.filename()).starts_with(kOddName + "-"))
        << os::path_to_utf8(inner.path);
    const fs::path file = inner.path / os::path_from_utf8(kOddName + ".txt");
    write_file(file, "hola");
    EXPECT_EQ(read_file(file), "hola");
    kept = inner.path;
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::is_directory(parent));
}

TEST(Files, WholeBytesInAndOut) {
  TempDir dir;
  const std::string bytes("a\0b\r\nc\n", 7);
  write_file(dir.path / "new" / "f", bytes);
  EXPECT_EQ(read_file(dir.path / "new" / "f"), bytes);
  write_file(dir.path / "new" / "f", "shorter");
  EXPECT_EQ(read_file(dir.path / "new" / "f"), "shorter");
  EXPECT_EQ(read_file(dir.path / "missing"), "");
  EXPECT_EQ(read_file(dir.path), "");

  write_file(dir.path / "runs", "{\"a\":1}\nnot json\n\n");
  EXPECT_EQ(lines_of(dir.path / "runs"), (std::vector<std::string>{"{\"a\":1}", "not json", ""}));
  const auto values = json_lines(dir.path / "runs");
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0]["a"], 1);
  EXPECT_TRUE(values[1].is_discarded());
}

TEST(ScopedEnv, PutsBackWhatWasThereAndTakesAwayWhatWasNot) {
  set_env("TARVELO_SUPPORT_SET", "before");
  unset_env("TARVELO_SUPPORT_UNSET");
  {
    ScopedEnv env;
    env.set("TARVELO_SUPPORT_SET", "one");
    env.set("TARVELO_SUPPORT_SET", "two");
    env.unset("TARVELO_SUPPORT_SET");
    env.set("TARVELO_SUPPORT_UNSET", "");
    EXPECT_EQ(os::get_env("TARVELO_SUPPORT_SET"), std::nullopt);
    EXPECT_EQ(os::get_env("TARVELO_SUPPORT_UNSET"), "");
    env.set("TARVELO_SUPPORT_ODD", kOddName);
    EXPECT_EQ(os::get_env("TARVELO_SUPPORT_ODD"), kOddName);
  }
  EXPECT_EQ(os::get_env("TARVELO_SUPPORT_ODD"), std::nullopt);
  EXPECT_EQ(os::get_env("TARVELO_SUPPORT_SET"), "before");
  EXPECT_EQ(os::get_env("TARVELO_SUPPORT_UNSET"), std::nullopt);
  unset_env("TARVELO_SUPPORT_SET");
}

TEST(ExpectedMatchers, MatchAndSayWhatCameBack) {
  using Result = std::expected<int, std::string>;
  const std::expected<int, std::string> three = 3;
  const std::expected<int, std::string> failed = std::unexpected("no such file: a.json");
  const std::expected<void, std::string> done;

  EXPECT_THAT(three, IsOk());
  EXPECT_THAT(done, IsOk());
  EXPECT_THAT(failed, Not(IsOk()));
  EXPECT_THAT(three, IsOkAnd(3));
  EXPECT_THAT(three, Not(IsOkAnd(4)));
  EXPECT_THAT(failed, Not(IsOkAnd(3)));
  EXPECT_THAT(failed, ErrorContains("no such file"));
  EXPECT_THAT(failed, Not(ErrorContains("denied")));
  EXPECT_THAT(three, Not(ErrorContains("")));
  EXPECT_THAT(failed, HasError(StartsWith("no such")));

  EXPECT_EQ(PrintToString(failed), "(error \"no such file: a.json\")");
  EXPECT_EQ(PrintToString(three), "(value 3)");
  EXPECT_EQ(PrintToString(done), "(value)");
  EXPECT_EQ(DescribeMatcher<Result>(IsOkAnd(Eq(3))), "holds a value that is equal to 3");
  EXPECT_EQ(DescribeMatcher<Result>(ErrorContains("x")), "holds an error that has substring \"x\"");
}

#ifdef _WIN32
// The C runtime's abort ends the process with code 3; Windows has no signals.
constexpr int kAbortCode = 3, kAbortSignal = 0;
#else
constexpr int kAbortCode = -1, kAbortSignal = SIGABRT;
#endif

TEST(Child, ReportsItsNotesFailuresAndEnd) {
  struct Case {
    const char* name;
    std::function<void()> body;
    int exit_code, signal;
    std::vector<std::string> failures, notes;
  };
  const Case cases[] = {
      {"exits",
       [] {
         note("uno");
         note("dos");
         std::exit(3);
       },
       3,
       0,
       {},
       {"uno", "dos"}},
      {"fails",
       [] {
         CHILD_EXPECT(1 + 1 == 3, "arithmetic");
         std::exit(0);
       },
       0,
       0,
       {"1 + 1 == 3 : arithmetic"},
       {}},
      {"returns", [] {}, 97, 0, {"the scenario returned instead of ending the process"}, {}},
      {"dies", [] { std::abort(); }, kAbortCode, kAbortSignal, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c.body);
    const Outcome o = child.finish(30s);
    EXPECT_EQ(o.exit_code, c.exit_code);
    EXPECT_EQ(o.signal, c.signal);
    EXPECT_EQ(o.failures, c.failures);
    EXPECT_EQ(o.notes, c.notes);
  }
}

TEST(Child, WaitsForANoteAndIsKilledWhenLeft) {
  int pid = 0;
  {
    Child child([&] {
      note("ready");
      while (true)
        std::this_thread::sleep_for(10ms);
    });
    ASSERT_TRUE(child.wait_note("rea", 30s));
    EXPECT_FALSE(child.wait_note("never", 100ms));
    pid = child.pid();
    EXPECT_TRUE(process_exists(pid));
  }
  EXPECT_FALSE(process_exists(pid)) << "killed and collected";
}

// What the test did before the Child, the child sees: on Windows, where it
// runs the test again up to its Child, its folders are the parent's.
TEST(Child, SeesTheFoldersAndEnvironmentOfTheTestBeforeIt) {
  TempDir dir("support-test");
  ScopedEnv env;
  env.set("TARVELO_SUPPORT_CHILD", kOddName);
  Child child([&] {
    CHILD_EXPECT(os::get_env("TARVELO_SUPPORT_CHILD") == kOddName, "the environment");
    write_file(dir.path / "from-child", "hola");
    std::exit(0);
  });
  expect_clean(child.finish(30s));
  EXPECT_EQ(read_file(dir.path / "from-child"), "hola");
  EXPECT_TRUE(fs::is_directory(dir.path)) << "the child leaves the parent's folder";
}

TEST(Programs, RunToTheirEndWithBothStreamsInTheOrderWritten) {
  os::LaunchOptions o;
#ifdef _WIN32
  o.program = "cmd.exe";
  o.args = {"/C", "echo uno& echo dos>&2& echo tres& exit 3"};
#else
  o.program = "sh";
  o.args = {"-c", "echo uno; echo dos >&2; echo tres; exit 3"};
#endif
  ProgramRun run = run_program(o, 30s);
  EXPECT_EQ(run.exit_code, 3);
  std::erase(run.output, '\r');
  EXPECT_EQ(run.output, "uno\ndos\ntres\n");

  o.program = os::path_to_utf8(TempDir().path / "missing");
  run = run_program(o, 30s);
  EXPECT_EQ(run.exit_code, std::nullopt);
  EXPECT_NE(run.output, "") << "why it did not start";
}

#ifndef _WIN32
TEST(Programs, OneThatOutlivesItsTimeIsEnded) {
  os::LaunchOptions o;
  o.program = "sleep";
  o.args = {"30"};
  EXPECT_EQ(run_program(o, 200ms).exit_code, std::nullopt);
  int pid = 0;
  {
    StartedProgram program(o);
    ASSERT_TRUE(program.started()) << program.start_error();
    pid = program.pid();
    EXPECT_EQ(program.wait_exit(50ms), std::nullopt);
  }
  EXPECT_FALSE(process_exists(pid)) << "ended and collected";
}
#endif

TEST(TcpListener, AcceptsOnLoopbackAndFillsItsQueue) {
  TcpListener listener;
  ASSERT_TRUE(listener.listening());
  EXPECT_TRUE(os::tcp_connect("127.0.0.1", listener.port()));
  auto client = listener.accept_for(5s);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->receive(2s), "") << "the peer closed without a word";
  EXPECT_FALSE(listener.accept_for(50ms));

  TcpListener full("127.0.0.1", 0, 0);
  full.fill_backlog();
  EXPECT_FALSE(os::tcp_connect_timeout("127.0.0.1", full.port(), 300ms));

  TcpListener taken("127.0.0.1", listener.port());
  EXPECT_FALSE(taken.listening());
  EXPECT_FALSE(os::tcp_connect("127.0.0.1", closed_port()));
}

TEST(TcpListener, AShutDownWakesABlockedAccept) {
  TcpListener listener;
  ASSERT_TRUE(listener.listening());
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    listener.shut_down();
  });
  EXPECT_FALSE(listener.accept());
  stopper.join();
}

#ifdef _WIN32
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

TEST(TestHome, PointsTheEnvironmentIntoItsFoldersForItsLife) {
  const auto utf8 = [](const fs::path& p) { return os::path_to_utf8(p); };
  const auto path_before = os::get_env("PATH");
  fs::path root;
  {
    StandinEnv home;
    root = home.root();
    EXPECT_EQ(os::get_env("APPDATA"), utf8(home.appdata()));
    EXPECT_EQ(os::get_env("TARVELO_STANDIN_LOG"), utf8(home.standin_log()));
    EXPECT_EQ(os::temp_dir(), home.tmpdir());
    EXPECT_TRUE(os::get_env("PATH")->starts_with(utf8(home.bin()) + kPathSeparator));
#ifdef _WIN32
    EXPECT_EQ(home.app_data_dir(), home.appdata() / "com.tarvelo.app");
#else
    EXPECT_TRUE(os::get_env("PATH")->starts_with(utf8(home.bin()) + ":/usr/local/bin:"));
    EXPECT_EQ(fs::status(home.xdg_runtime_dir()).permissions() & fs::perms::all,
              fs::perms::owner_all);
#endif
    home.add_standin("sc.exe");
    EXPECT_TRUE(fs::exists(home.bin() / "sc.exe"));
    EXPECT_FALSE(fs::exists(home.absent_fixed_dir()));

    write_file(home.standin_log() / "cmd.jsonl", "{\"args\":[\"a\"]}\n\n{\"args\":[]}\n");
    EXPECT_EQ(home.calls("cmd").size(), 2u);
    write_file(home.standin_log() / "sc.exe.log", "query TarveloServidor\n");
    EXPECT_EQ(home.runs("sc.exe"), (std::vector<std::string>{"query TarveloServidor"}));
    write_file(home.startup_log(), "[12] Inicio\n[13] otra\n");
    EXPECT_EQ(home.log(), (std::vector<std::string>{"Inicio", "otra"}));
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(os::get_env("PATH"), path_before);

  StandinEnv all(Standins::all);
  EXPECT_TRUE(os::get_env("PATH")->starts_with(utf8(all.bin()) + kPathSeparator +
                                               utf8(TestHome::standins_dir()) + kPathSeparator));
}

}  // namespace
}  // namespace tarvelo::testing
