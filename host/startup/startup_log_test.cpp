// The start-up log on both systems.
#include "host/startup/startup_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "host/startup/fatal_hook.h"
#include "host/startup/startup_log_test_fixture.h"
#include "os/text.h"
#include "tests/support/files.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

TEST_F(StartupLog, LinesCarryMillisecondsAndStayInOrder) {
  const auto before = startup_log_millis(std::chrono::system_clock::now());
  log_startup("primera");
  log_startup(std::string("segunda"));
  const std::string owned = "tercera";
  log_startup(owned);
  log_startup("");  // an empty message still makes a line
  const auto after = startup_log_millis(std::chrono::system_clock::now());

  const std::string text = read_file(appdata_log());
  const std::regex line(R"(\[(0|[1-9][0-9]*)\] ([^\n]*)\n)");
  std::vector<std::string> messages;
  unsigned long long last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    const unsigned long long stamp = std::stoull((*it)[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_GE(stamp, last);
    last = stamp;
    messages.push_back((*it)[2]);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"primera", "segunda", "tercera", ""}));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("] \n"));
}

TEST_F(StartupLog, WhereTheLogGoes) {
  EXPECT_EQ(startup_log_path(), appdata_log());

  // Set but empty: relative to the working folder.
  env_.set("APPDATA", "");
  fs::current_path(root_);
  EXPECT_EQ(startup_log_path(), fs::path("com.tarvelo.app") / "startup.log");
  log_startup("relativa");
  EXPECT_TRUE(read_file(root_ / "com.tarvelo.app" / "startup.log").ends_with("] relativa\n"));

  // Not set: the temporary folder.
  env_.unset("APPDATA");
  EXPECT_EQ(startup_log_path(), temp_log());
  log_startup("temporal");
  EXPECT_TRUE(read_file(temp_log()).ends_with("] temporal\n"));
}

TEST_F(StartupLog, CreatesMissingFoldersAndLosesOnlyTheLineOnFailure) {
  env_.set("APPDATA", os::path_to_utf8(root_ / "a" / "b"));
  log_startup("creada");
  EXPECT_TRUE(
      read_file(root_ / "a" / "b" / "com.tarvelo.app" / "startup.log").ends_with("creada\n"));

  // A folder where the file should be: the line is lost, nothing else happens.
  env_.set("APPDATA", os::path_to_utf8(root_ / "c"));
  fs::create_directories(root_ / "c" / "com.tarvelo.app" / "startup.log");
  log_startup("perdida");
  EXPECT_TRUE(fs::is_directory(root_ / "c" / "com.tarvelo.app" / "startup.log"));

  // A file where the folder should be.
  env_.set("APPDATA", os::path_to_utf8(root_ / "d"));
  std::ofstream(root_ / "d") << "x";
  log_startup("perdida");
  EXPECT_EQ(read_file(root_ / "d"), "x");
}

TEST_F(StartupLog, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  log_startup(std::string_view("caf\xe9 listo"));
  EXPECT_TRUE(read_file(appdata_log()).ends_with("] caf\xEF\xBF\xBD listo\n"));
}

// Each message stays on its own line, whatever it holds.
TEST_F(StartupLog, ControlCharactersAreWrittenAsEscapes) {
  struct Case {
    std::string message;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"Impresora local de esta terminal guardada: EPSON\n[1] forjada",
       "Impresora local de esta terminal guardada: EPSON\\u000A[1] forjada"},
      {"a\rb\tc\x1b[2Jd", "a\\u000Db\\u0009c\\u001B[2Jd"},
      {std::string("nul\0fin", 7), "nul\\u0000fin"},
      {"del\x7f c1\xc2\x85 \xc2\x9f", "del\\u007F c1\\u0085 \\u009F"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
      {"ñandú \xc2\xa0 \xe2\x80\xa7 €", "ñandú \xc2\xa0 \xe2\x80\xa7 €"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::error_code ignored;
    fs::remove(appdata_log(), ignored);
    log_startup(c.message);
    const std::string text = read_file(appdata_log());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[0-9]+\] [^\n]*\n)"))) << text;
    EXPECT_TRUE(text.ends_with("] " + c.written + "\n")) << text;
  }
}

// A huge message makes one bounded line; a full file starts a new one and
// keeps one previous file.
TEST_F(StartupLog, LinesAndTheFileAreBounded) {
  log_startup("Impresora local de esta terminal guardada: " + std::string(8 << 20, 'E'));
  std::string text = read_file(appdata_log());
  EXPECT_LE(text.size(), kStartupLogMessageLimit + 32);
  EXPECT_TRUE(text.ends_with("EEE…\n")) << text.substr(0, 80);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

  // Escapes are not cut in half, and neither are letters of several bytes.
  for (const std::string& filler : {std::string(kStartupLogMessageLimit, '\n'),
                                    std::string("x") + std::string(kStartupLogMessageLimit, '\n'),
                                    std::string(kStartupLogMessageLimit, 'x') + "\n", "x" + [] {
                                      std::string s;
                                      while (s.size() < kStartupLogMessageLimit)
                                        s += "ñ";
                                      return s;
                                    }()}) {
    fs::remove(appdata_log());
    log_startup(filler);
    text = read_file(appdata_log());
    SCOPED_TRACE(text.substr(text.size() - 20));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"((\\u000A|x|ñ)…\n$)")));
    EXPECT_LE(text.size(), kStartupLogMessageLimit + 32);
  }

  const fs::path previous = appdata_log().parent_path() / kStartupLogPreviousFile;
  std::ofstream(previous) << "más vieja\n";
  const std::string full(kStartupLogFileLimit - 1, 'x');
  std::ofstream(appdata_log(), std::ios::binary) << full;
  log_startup("casi llena");
  const std::string almost = read_file(appdata_log());
  EXPECT_TRUE(almost.starts_with(full) && almost.ends_with("] casi llena\n"));
  log_startup("nueva");
  EXPECT_EQ(read_file(previous), almost);
  EXPECT_TRUE(std::regex_match(read_file(appdata_log()), std::regex(R"(\[[0-9]+\] nueva\n)")));
}

TEST_F(StartupLog, ClockBefore1970GivesZero) {
  using namespace std::chrono;
  EXPECT_EQ(startup_log_millis(system_clock::time_point(-milliseconds(5))), 0u);
  EXPECT_EQ(startup_log_millis(system_clock::time_point(-hours(24 * 365))), 0u);
  EXPECT_EQ(startup_log_millis(system_clock::time_point(microseconds(1234567))), 1234u);
}

TEST_F(StartupLog, PanicLineContinuesOnTheNextLine) {
  fatal_error_hook(
      {"thread 'main' panicked at host/run.cpp:10", "error while running application: x\ny"});
  fatal_error_hook({"thread 'main' panicked at host/run.cpp:11", ""});
  const std::string text = read_file(appdata_log());
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\[[0-9]+\] PANIC: thread 'main' panicked at host/run.cpp:10\n)"
                       R"(error while running application: x\\u000Ay\n)"
                       R"(\[[0-9]+\] PANIC: thread 'main' panicked at host/run.cpp:11\n)")))
      << text;
}

}  // namespace
}  // namespace tarvelo
