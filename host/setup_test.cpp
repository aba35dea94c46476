#include "host/setup.h"

#include <map>

#include <gtest/gtest.h>

#include "os/text.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

using testing::read_file;
using testing::TempDirTest;
using testing::write_file;

using Lines = std::vector<std::string>;

// Every outside effect of the hook as one sequence of events.
class SetupTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    app_data_ = dir_ / "appdata" / "com.tarvelo.app";
    programdata_ = dir_ / "programdata";
    std::filesystem::create_directories(programdata_ / "Tarvelo");
    env_["PROGRAMDATA"] = programdata_.string();
  }

  SetupWorld world() {
    SetupWorld w;
    w.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> {
      if (folder_error_)
        return std::unexpected(*folder_error_);
      return app_data_;
    };
    w.log = [this](std::string_view line) { events_.push_back("log " + std::string(line)); };
    w.get_env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env_.find(std::string(name));
      if (it == env_.end())
        return std::nullopt;
      return it->second;
    };
    w.start_watchdog = [this] { events_.push_back("watchdog"); };
    w.navigate = [this](std::string target) { events_.push_back("navigate " + target); };
    w.start_backend = [this]() -> std::expected<void, std::string> {
      events_.push_back("backend");
      if (backend_error_)
        return std::unexpected(*backend_error_);
      return {};
    };
    w.show_startup_error = [this](std::string_view m) {
      events_.push_back("shown " + std::string(m));
    };
    return w;
  }

  std::filesystem::path modo_json() const { return app_data_ / "modo.json"; }
  std::filesystem::path installer_file() const {
    return programdata_ / "Tarvelo" / "modo-instalacion.json";
  }
  void put_modo_json(std::string_view text) {
    std::filesystem::create_directories(app_data_);
    write_file(modo_json(), text);
  }
  // The events after the set-up line and the watchdog's start.
  Lines dispatch_events() {
    run_setup(world());
    EXPECT_GE(events_.size(), 2u);
    EXPECT_EQ(events_[0],
              "log Setup completo; app_data=" + app_data_.string() + "; dev_first_run=false");
    EXPECT_EQ(events_[1], "watchdog");
    return Lines(events_.begin() + 2, events_.end());
  }

  std::filesystem::path app_data_, programdata_;
  std::map<std::string, std::string> env_;
  std::optional<std::string> folder_error_, backend_error_;
  Lines events_;
};

const std::string kFirstStart = "log Primer arranque: navegando a modo.html";
const std::string kToRoleChoice = "navigate modo.html";
const std::string kTerminal = "log Modo terminal existente: navegando a conectando.html";
const std::string kServer = "log Modo servidor existente: iniciando backend";

TEST_F(SetupTest, DispatchesOnTheStoredRole) {
  struct Case {
    std::string modo_json;
    Lines events;
  };
  const std::vector<Case> cases = {
      {"", {kFirstStart, kToRoleChoice}},
      {R"({"modo":"terminal","servidor":"http://192.168.0.10:3000"})",
       {kTerminal, "navigate conectando.html?s=http://192.168.0.10:3000"}},
      {R"({"modo":"terminal","servidor":"http://a'b\"c d&e#f:3000/"})",
       {kTerminal, "navigate conectando.html?s=http://abc d&e#f:3000/"}},
      {R"({"modo":"terminal"})", {kTerminal, "navigate conectando.html?s="}},
      {R"({"modo":"servidor"})", {kServer, "backend"}},
      {R"({"modo":"Terminal","servidor":"http://10.0.0.1:3000"})", {kServer, "backend"}},
      {R"({"modo":"servidor "})", {kServer, "backend"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modo_json);
    events_.clear();
    std::filesystem::remove(modo_json());
    if (!c.modo_json.empty())
      put_modo_json(c.modo_json);
    EXPECT_EQ(dispatch_events(), c.events);
  }
}

TEST_F(SetupTest, AFailedBackendStartIsShownAndTheHookGoesOn) {
  put_modo_json(R"({"modo":"servidor"})");
  backend_error_ = "PostgreSQL no está configurado.";
  EXPECT_EQ(dispatch_events(),
            (Lines{kServer, "backend", "shown PostgreSQL no está configurado."}));
}

TEST_F(SetupTest, WithoutAppDataFolderTheComputerIsNew) {
  folder_error_ = "No se pudo resolver el directorio de datos de la app: sin HOME";
  write_file(installer_file(), R"({"modo":"servidor"})");
  run_setup(world());
  EXPECT_EQ(events_, (Lines{"log Setup completo; app_data=ERROR: " + *folder_error_ +
                                "; dev_first_run=false",
                            "watchdog", kFirstStart, kToRoleChoice}));
}

TEST_F(SetupTest, AdoptsAnAcceptableInstallerChoice) {
  struct Case {
    std::string installer;
    std::optional<ModoConfig> adopted;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"modo\":\"servidor\"}", ModoConfig{"servidor"}},
      {R"({"modo":"servidor","servidor":"http://10.0.0.1:3000","pos_pantalla_completa":true})",
       ModoConfig{"servidor", "http://10.0.0.1:3000", true}},
      {"{\"modo\":\"terminal\",\"servidor\":\" http://10.0.0.1:3000\\t\"}\r\n",
       ModoConfig{"terminal", " http://10.0.0.1:3000\t", false}},
      {R"({"modo":"terminal","servidor":"\u3000 "})", std::nullopt},
      {R"({"modo":"terminal"})", std::nullopt},
      {R"({"modo":"Servidor"})", std::nullopt},
  };
  const std::string invalid =
      "log Se ignoró una selección de instalador inválida en " + installer_file().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installer);
    events_.clear();
    std::filesystem::remove_all(app_data_);
    write_file(installer_file(), c.installer);
    Lines got = dispatch_events();
    if (!c.adopted) {
      EXPECT_EQ(got, (Lines{invalid, kFirstStart, kToRoleChoice}));
      EXPECT_FALSE(std::filesystem::exists(modo_json()));
      continue;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "log Modo " + c.adopted->modo + " adoptado desde la elección del instalador");
    EXPECT_EQ(read_file(modo_json()), mode_config_to_json(*c.adopted));
  }
}

TEST_F(SetupTest, AdoptsTheInstallerChoiceUnderFoldersNamedOutsideAscii) {
  const std::filesystem::path folder = dir_ / os::path_from_utf8("Peña é \U0001D11E");
  programdata_ = folder / "programdata";
  app_data_ = folder / "appdata" / "com.tarvelo.app";
  env_["PROGRAMDATA"] = os::path_to_utf8(programdata_);
  write_file(installer_file(), R"({"modo":"servidor"})");
  EXPECT_EQ(dispatch_events(),
            (Lines{"log Modo servidor adoptado desde la elección del instalador", kServer,
                   "backend"}));
  EXPECT_EQ(read_mode_config(modo_json()), ModoConfig{"servidor"});
}

TEST_F(SetupTest, AnInstallerFileThatIsNoRecordIsIgnoredSilently) {
  const std::vector<std::string> texts = {
      "", "modo=servidor", "{\"modo\":\"servidor\",\"modo\":\"servidor\"}",
      "{\"modo\":\"servidor\",\"x\":\"\xFF\"}", "[\"servidor\"]"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    events_.clear();
    write_file(installer_file(), text);
    EXPECT_EQ(dispatch_events(), (Lines{kFirstStart, kToRoleChoice}));
  }
  events_.clear();
  std::filesystem::remove(installer_file());
  EXPECT_EQ(dispatch_events(), (Lines{kFirstStart, kToRoleChoice}));
  events_.clear();
  env_.erase("PROGRAMDATA");
  EXPECT_EQ(dispatch_events(), (Lines{kFirstStart, kToRoleChoice}));
  EXPECT_FALSE(std::filesystem::exists(modo_json()));
}

TEST_F(SetupTest, TheInstallerChoiceReplacesAnUnreadableRecordOnly) {
  write_file(installer_file(), R"({"modo":"terminal","servidor":"http://192.168.0.10:3000"})");
  put_modo_json("{\"modo\":\"servidor\",\"pos_pantalla_completa\":null}");
  EXPECT_EQ(dispatch_events(),
            (Lines{"log Modo terminal adoptado desde la elección del instalador", kTerminal,
                   "navigate conectando.html?s=http://192.168.0.10:3000"}));
  EXPECT_EQ(read_mode_config(modo_json())->modo, "terminal");

  // A valid record: the installer's file is not looked at.
  events_.clear();
  put_modo_json(R"({"modo":"servidor"})");
  EXPECT_EQ(dispatch_events(), (Lines{kServer, "backend"}));
}

TEST_F(SetupTest, AnAdoptionThatCannotBeWrittenLeavesTheComputerNew) {
  write_file(installer_file(), R"({"modo":"servidor"})");
  // The application data folder's parent is a file.
  app_data_ = dir_ / "blocker" / "com.tarvelo.app";
  write_file(dir_ / "blocker", "x");
  Lines got = dispatch_events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].starts_with(
      "log No se pudo crear el directorio para adoptar el modo del instalador: "))
      << got[0];
  EXPECT_EQ(Lines(got.begin() + 1, got.end()), (Lines{kFirstStart, kToRoleChoice}));

  // modo.json is a folder, so the record cannot replace it.
  events_.clear();
  app_data_ = dir_ / "appdata" / "com.tarvelo.app";
  std::filesystem::create_directories(modo_json());
  got = dispatch_events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].starts_with("log No se pudo adoptar el modo del instalador en " +
                                 modo_json().string() + ": "))
      << got[0];
}

TEST(Navigation, RetriesUntilTheWindowTakesTheScript) {
  struct Case {
    int refusals;
    bool handed_over;
    int pauses;
  };
  for (const Case& c : {Case{0, true, 0}, Case{30, true, 30}, Case{49, true, 49},
                        Case{50, false, 49}, Case{1000, false, 49}}) {
    SCOPED_TRACE(c.refusals);
    int calls = 0, pauses = 0;
    Lines scripts;
    NavigationWorld world;
    world.eval_in_main = [&](std::string script) {
      scripts.push_back(script);
      return ++calls > c.refusals;
    };
    world.sleep = [&](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, std::chrono::milliseconds(100));
      ++pauses;
    };
    EXPECT_EQ(navigate_with_retries(world, "conectando.html?s=http://10.0.0.1:3000"),
              c.handed_over);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(scripts.size(), static_cast<std::size_t>(std::min(c.refusals + 1, 50)));
    EXPECT_EQ(scripts.front(),
              "window.location.replace(\"conectando.html?s=http://10.0.0.1:3000\")");
  }
}

}  // namespace
}  // namespace tarvelo
