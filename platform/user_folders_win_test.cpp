/*
 * Checks on Windows that an absolute APPDATA decides the data folder, that the shell's roaming
 * folder answers otherwise, and that an application's folder is its identifier below the folder
 * found.
 */
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "os/text.h"
#include "os/windows_test_support.h"
#include "platform/headless/headless.h"
#include "platform/user_folders.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/scoped_env.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using ::tarvelo::testing::IsOkAnd;

class AppData : public ::testing::Test {
 protected:
  ~AppData() override { headless::reset(); }
  static fs::path roaming() {
    PWSTR known = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)));
    // A path cannot be built from a null pointer, so a failed look-up becomes an empty path, which
    // the caller's ASSERT_FALSE turns into a clear failure.
    fs::path out = known ? known : L"";
    ::CoTaskMemFree(known);
    return out;
  }
  tarvelo::testing::ScopedEnv env_;
};

TEST_F(AppData, TheVariableNamesTheFolderElseTheSystemsRoamingFolder) {
  os::testing::OddFolder odd;
  env_.set("APPDATA", os::path_to_utf8(odd.path()));
  EXPECT_THAT(user_data_home(), IsOkAnd(odd.path()));

  const fs::path system = roaming();
  ASSERT_FALSE(system.empty());
  env_.unset("APPDATA");
  EXPECT_THAT(user_data_home(), IsOkAnd(system));
  // Neither value is an absolute path, so user_data_home passes over both just as if the variable
  // were not set.
  for (const char* value : {"", "relativa\\carpeta"}) {
    SCOPED_TRACE(value);
    env_.set("APPDATA", value);
    EXPECT_THAT(user_data_home(), IsOkAnd(system));
  }
}

TEST_F(AppData, TheApplicationsDataFolderIsItsIdentifierThere) {
  os::testing::OddFolder odd;
  env_.set("APPDATA", os::path_to_utf8(odd.path()));
  Context context;
  context.config.identifier = "com.tarvelo.app";
  context.config.windows = {WindowConfig{}};
  context.package = {"Prueba", *parse_semver("1.2.3")};
  auto app = Builder().build(context);
  ASSERT_TRUE(app) << app.error();
  EXPECT_THAT(app->handle().app_data_dir(), IsOkAnd(odd.path() / L"com.tarvelo.app"));
  // Asking for the folder must stay free of side effects; whoever writes there first has to create
  // it.
  EXPECT_FALSE(fs::exists(odd.path() / L"com.tarvelo.app")) << "resolving creates nothing";
}

}  // namespace
}  // namespace platform
