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
#include "tests/support/child_process.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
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
    EXPECT_TRUE(a.path.filename().string().starts_with("support-test-"));
    EXPECT_EQ(fs::status(a.path).permissions() & fs::perms::all, fs::perms::owner_all);
    write_file(a.path / "deep" / "er" / "file", "x");
    kept = a.path;
  }
  EXPECT_FALSE(fs::exists(kept));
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
  }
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
      {"dies", [] { std::abort(); }, -1, SIGABRT, {}, {}},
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
}

TEST(TestHome, PointsTheEnvironmentIntoItsFoldersForItsLife) {
  const auto path_before = os::get_env("PATH");
  fs::path root;
  {
    StandinEnv home;
    root = home.root();
    EXPECT_EQ(os::get_env("APPDATA"), home.appdata().string());
    EXPECT_EQ(os::get_env("TARVELO_STANDIN_LOG"), home.standin_log().string());
    EXPECT_EQ(os::temp_dir(), home.tmpdir());
    EXPECT_TRUE(os::get_env("PATH")->starts_with(home.bin().string() + ":/usr/local/bin:"));
    EXPECT_EQ(fs::status(home.xdg_runtime_dir()).permissions() & fs::perms::all,
              fs::perms::owner_all);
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
  EXPECT_TRUE(os::get_env("PATH")->starts_with(all.bin().string() + ":" +
                                               TestHome::standins_dir().string() + ":"));
}

}  // namespace
}  // namespace tarvelo::testing
