// What only POSIX shows of the start-up log: modes, file size limits, links
// and other users' folders under the shared temporary folder.
#include "host/startup/startup_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "host/startup/startup_log_test_fixture.h"
#include "tests/support/files.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// Under the temporary folder, in a folder only we may enter.
TEST_F(StartupLog, TheTemporaryFolderGetsAFolderOfOurOwn) {
  env_.unset("APPDATA");
  log_startup("temporal");
  struct stat info {};
  ASSERT_EQ(stat(temp_log().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(temp_log().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
}

// A write that stops part-way (a full disk; here a file size limit) may cut
// a line, but the next line starts on a line of its own.
TEST_F(StartupLog, CutLineIsEndedBeforeTheNextOne) {
  log_startup("primera");
  const auto size = fs::file_size(appdata_log());
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit saved = limit;
        limit.rlim_cur = size + 20;
        setrlimit(RLIMIT_FSIZE, &limit);
        log_startup("Inicio; diagnostico=false; version=0.9.37");
        setrlimit(RLIMIT_FSIZE, &saved);
        log_startup("Impresora local de esta terminal guardada: EPSON");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = read_file(appdata_log());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[0-9]+\] primera\n)"
                                                R"(\[[0-9]+\] Inic[^\n]*\n)"
                                                R"(\[[0-9]+\] Impresora local[^\n]*\n)")))
      << text;
}

// Under the shared temporary folder another user's folder, a folder others
// may write to, or a link must never receive the line.
TEST_F(StartupLog, SharedTemporaryFolderCannotBeRedirected) {
  env_.unset("APPDATA");
  const fs::path folder = temp_log().parent_path();
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);

  struct Case {
    const char* name;
    std::function<void()> prepare;
    fs::path must_stay_empty;
  };
  const std::vector<Case> cases = {
      {"folder is a link", [&] { fs::create_directory_symlink(elsewhere, folder); },
       elsewhere / "startup.log"},
      {"file is a link",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         fs::create_symlink(elsewhere / "target", folder / "startup.log");
       },
       elsewhere / "target"},
      {"folder open to others",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::all);
       },
       folder / "startup.log"},
      {"folder of another user",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         if (geteuid() == 0) {
           ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         }
       },
       geteuid() == 0 ? folder / "startup.log" : fs::path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(elsewhere, ignored);
    fs::create_directory(elsewhere);
    c.prepare();
    log_startup("redirigida");
    if (!c.must_stay_empty.empty()) {
      EXPECT_FALSE(fs::exists(c.must_stay_empty));
    }
  }
}

}  // namespace
}  // namespace tarvelo
