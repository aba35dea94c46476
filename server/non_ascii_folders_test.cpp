// Records, settings, secrets and the service's environment file in folders
// named outside ASCII, as a shop's Windows user name may be. On Windows a path
// is UTF-16 and the product's text UTF-8, so each crossing must convert; here
// the files must land in the folder of that name and every text that names
// them (log lines, a program's arguments, the backend's variables) must be
// that name in UTF-8.
#include <gtest/gtest.h>

#include "os/text.h"
#include "records/mode_config.h"
#include "records/printer_config.h"
#include "server/backend_env.h"
#include "server/settings.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using namespace testing;

// Two Latin letters with accents and a character outside the BMP (a surrogate
// pair in UTF-16).
constexpr std::string_view kFolderName = "Peña é \U0001D11E";

class NonAsciiFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(os::path_to_utf8(folder).find(kFolderName), std::string::npos);
    fs::create_directories(appdata);
  }

  StandinEnv home{Standins::all};
  const fs::path folder = home.root() / os::path_from_utf8(kFolderName);
  const fs::path appdata = folder / "appdata";
};

TEST_F(NonAsciiFolder, RecordsAreSavedAndReadBack) {
  const ModoConfig mode{"terminal", "http://10.0.0.2:3000", true};
  ASSERT_THAT(save_mode_config(mode_config_file(appdata), mode), IsOk());
  EXPECT_EQ(read_mode_config(mode_config_file(appdata)), mode);
  EXPECT_EQ(read_file(appdata / "modo.json"), mode_config_to_json(mode));

  const ConfigImpresoraLocal printer{"Caja ñ", "80mm", true, false};
  ASSERT_THAT(save_printer_config(printer_config_file(appdata), printer), IsOk());
  EXPECT_EQ(read_printer_config(printer_config_file(appdata)), printer);
}

TEST_F(NonAsciiFolder, PostgresSettingsComeFromProgramDataThere) {
  write_file(folder / "Tarvelo" / "postgres.json",
             R"({"user":"tarvelo","password":"x","database":"pos","port":5432})");
  home.set("PROGRAMDATA", folder);
  auto settings = read_postgres_config();
  ASSERT_THAT(settings, IsOk());
  EXPECT_EQ(settings->programdata_dir, folder / "Tarvelo");
  EXPECT_EQ(settings->config.database, "pos");

  const fs::path data = appdata / "data";
  BackendEnvironment env =
      build_backend_environment(settings->config, settings->programdata_dir, data, {});
  auto value = [&env](std::string_view name) {
    for (const auto& [n, v] : env)
      if (n == name)
        return v;
    return std::string();
  };
  EXPECT_EQ(value("PG_BIN_DIR"),
            os::path_to_utf8(folder / "Tarvelo" / "PostgreSQL" / "runtime" / "bin"));
  EXPECT_EQ(value("TARVELO_DATA_DIR"), os::path_to_utf8(data));
  EXPECT_EQ(value("UPLOADS_DIR"), os::path_to_utf8(data / "uploads"));
}

TEST_F(NonAsciiFolder, SecretsAreKeptAndAnUnreadableFileIsSetAsideThere) {
  auto created = load_or_create_secrets(appdata);
  ASSERT_THAT(created, IsOk());
  auto again = load_or_create_secrets(appdata);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->jwt_secret, created->jwt_secret);
  EXPECT_EQ(again->hybrid_site_id, created->hybrid_site_id);
  EXPECT_EQ(read_file(appdata / "secrets.json"), *secrets_to_json(*created));

  write_file(appdata / "secrets.json", "no es json");
  auto fresh = load_or_create_secrets(appdata);
  ASSERT_THAT(fresh, IsOk());
  EXPECT_NE(fresh->jwt_secret, created->jwt_secret);
  std::vector<fs::path> asides;
  for (const auto& entry : fs::directory_iterator(appdata)) {
    const std::string name = os::path_to_utf8(entry.path().filename());
    if (name.starts_with("secrets.json.") && name.ends_with(".bad"))
      asides.push_back(entry.path());
  }
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_EQ(read_file(asides[0]), "no es json");
  EXPECT_EQ(home.log().back(),
            "secrets.json ilegible: se guardó aparte como " + os::path_to_utf8(asides[0]));
}

TEST_F(NonAsciiFolder, TheServiceEnvironmentFileIsWrittenThereAndNamedToIcacls) {
  const fs::path data = appdata / "data";
  fs::create_directories(data);
  const BackendEnvironment env = {{"TARVELO_DATA_DIR", os::path_to_utf8(data)}};
  write_service_env(env, data, home.absent_fixed_dir());
  const fs::path file = data / "servidor.env";
  EXPECT_EQ(read_file(file), *service_env_text(env));
  const std::string name = os::path_to_utf8(file);
  EXPECT_EQ(home.runs("icacls.exe"),
            std::vector<std::string>{name + " /inheritance:r /grant:r *S-1-5-18:F /grant:r "
                                            "*S-1-5-32-544:F"});
  EXPECT_EQ(home.log().back(), "entorno del servicio escrito en " + name);
}

}  // namespace
}  // namespace tarvelo
