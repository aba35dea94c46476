// The backend's start under APPDATA, PROGRAMDATA and TEMP in a folder named
// with ñ, é and a character outside the BMP, as a shop's Windows user name
// may be: the child (the node.exe stand-in) is given those folders whole, and
// the files land there with their DACLs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/text.h"
#include "server/backend_start.h"
#include "tests/support/windows_security.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/port3000_lock.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using namespace testing;

TEST(BackendStartWin, FoldersNamedOutsideAsciiReachTheChildWhole) {
  Port3000Lock port;
  StandinEnv home{Standins::all};
  const fs::path odd = home.root() / os::path_from_utf8(kOddName);
  const fs::path appdata = odd / L"AppData";
  const fs::path programdata = odd / L"ProgramData";
  const fs::path temp = odd / L"Temp";
  for (const fs::path& dir : {appdata, programdata, temp})
    fs::create_directories(dir);
  home.set("APPDATA", appdata);
  home.set("PROGRAMDATA", programdata);
  home.set("TEMP", temp);
  home.set("TMP", temp);
  write_file(programdata / L"Tarvelo" / L"postgres.json",
             R"({"user":"tarvelo","password":"p","database":"pos","port":5432})");
  // It never listens: nothing else comes near port 3000.
  home.configure("backend", {{"delay_ms", 60000}});

  BackendProcess backend;
  BackendStartSeams seams;
  const fs::path app = appdata / L"com.tarvelo.app";
  seams.app_data_dir = [&]() -> std::expected<fs::path, std::string> { return app; };
  seams.resolve_resource = [](const fs::path& p) -> std::expected<fs::path, std::string> {
    if (p == fs::path("node-portable/node.exe"))
      return TestHome::standin("node");
    return os::path_from_utf8(TARVELO_SOURCE_DIR) / "tools" / "standins" / p;
  };
  seams.backend = &backend;
  seams.fixed_programdata_dir = home.absent_fixed_dir();
  seams.start_supervisor = [] {};
  seams.start_readiness = [] {};
  ASSERT_THAT(start_backend_with(seams), IsOk());
  ASSERT_TRUE(backend.child);

  auto starts = home.await_calls("backend", 1);
  if (backend.child) {
    (void)backend.child->kill();
    (void)backend.child->wait();
  }
  ASSERT_EQ(starts.size(), 1u);
  const fs::path data = app / L"data";
  const auto& env = starts[0]["env"];
  EXPECT_EQ(starts[0]["cwd"], os::path_to_utf8(data));
  EXPECT_EQ(env["APPDATA"], os::path_to_utf8(appdata));
  EXPECT_EQ(env["TEMP"], os::path_to_utf8(temp));
  EXPECT_EQ(env["TARVELO_DATA_DIR"], os::path_to_utf8(data));
  EXPECT_EQ(env["PG_BIN_DIR"],
            os::path_to_utf8(programdata / L"Tarvelo" / L"PostgreSQL" / L"runtime" / L"bin"));
  EXPECT_NE(os::path_to_utf8(data).find(kOddName), std::string::npos);

  EXPECT_NE(read_file(data / L"backend.log").find("backend: inicio 1"), std::string::npos);
  EXPECT_TRUE(grants_only(app / L"secrets.json", this_user()));
  EXPECT_TRUE(grants_only(data / L"servidor.env", the_service_and_this_user()));
  // The start-up log follows APPDATA there too.
  const auto log = lines_of(app / L"startup.log");
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0].ends_with("] entorno del servicio escrito en " +
                               os::path_to_utf8(data / L"servidor.env")))
      << log[0];
}

}  // namespace
}  // namespace tarvelo
