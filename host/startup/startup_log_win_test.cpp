// The start-up log on Windows: folders named in UTF-16 that no ANSI code page
// holds, and the shared temporary folder's protection.
#include "host/startup/startup_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "os/text.h"
#include "os/windows_test_support.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

class StartupLogWin : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / L"tmp");
    for (const char* name : {"TMP", "TEMP"})
      env_.set(name, os::path_to_utf8(root_.path() / L"tmp"));
  }
  fs::path temp_folder() const { return root_.path() / L"tmp" / L"com.tarvelo.app"; }

  os::testing::OddFolder root_;
  testing::ScopedEnv env_;
};

TEST_F(StartupLogWin, TheLogGoesUnderAppDataElseUnderTheTemporaryFolder) {
  env_.set("APPDATA", os::path_to_utf8(root_.path() / L"roaming"));
  const fs::path in_appdata = root_.path() / L"roaming" / L"com.tarvelo.app" / L"startup.log";
  EXPECT_EQ(startup_log_path(), in_appdata);
  log_startup("Inicio; carpeta=" + os::testing::kOddNameUtf8);
  EXPECT_TRUE(std::regex_match(read_file(in_appdata), std::regex(R"(\[[0-9]+\] Inicio; carpeta=)" +
                                                                 os::testing::kOddNameUtf8 + "\n")))
      << read_file(in_appdata);

  env_.unset("APPDATA");
  EXPECT_EQ(startup_log_path(), temp_folder() / L"startup.log");
  log_startup("sin APPDATA");
  EXPECT_TRUE(read_file(temp_folder() / L"startup.log").ends_with("] sin APPDATA\n"));
  // The shared temporary folder gets a folder of this user alone.
  const os::testing::Dacl dacl = os::testing::dacl_of(temp_folder());
  ASSERT_TRUE(dacl.read);
  EXPECT_EQ(dacl.allowed, os::testing::read_back({os::testing::current_user_sid_text()}));
}

bool is_link(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Under the shared temporary folder a link in the place of the log or of its
// folder, which another user could have put there, never receives the line.
TEST_F(StartupLogWin, LinksInTheLogsPlaceAreNotFollowed) {
  env_.unset("APPDATA");
  const fs::path elsewhere = root_.path() / L"elsewhere";
  struct Case {
    const char* name;
    fs::path link;
    fs::path target;
    DWORD flags;
  };
  const Case cases[] = {
      {"folder is a link", temp_folder(), elsewhere, SYMBOLIC_LINK_FLAG_DIRECTORY},
      {"file is a link", temp_folder() / L"startup.log", elsewhere / L"target", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    tarvelo::testing::remove_tree(temp_folder());
    tarvelo::testing::remove_tree(elsewhere);
    fs::create_directory(elsewhere);
    if (c.link != temp_folder())
      log_startup("primera");  // the folder, made as the log makes it
    fs::remove(c.link, ignored);
    // Wine 8 answers TRUE and makes nothing; std::filesystem under mingw
    // neither makes links nor tells one from its target.
    ::CreateSymbolicLinkW(c.link.c_str(), c.target.c_str(),
                          c.flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (!is_link(c.link))
      GTEST_SKIP() << "no symbolic link can be made here";
    log_startup("redirigida");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(is_link(c.link));
  }
}

}  // namespace
}  // namespace tarvelo
