/*
 * Drives the set-up hook through a SetupWorld whose callbacks write to one list of strings, so a
 * test compares what happened and in which order. The fixture's fields play the machine: two
 * folders in a temporary directory, an environment map and two optional errors. The callbacks read
 * them when called, so a test sets fields and files first, then runs the hook and compares the
 * list. Tests with several rounds clear that list between them. The last two tests do without the
 * fixture: one runs the hook on a headless application in a child process, the other counts the
 * attempts and pauses of a navigation.
 */
#include "host/setup.h"

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "commands/application_test_support.h"
#include "os/text.h"
#include "pages/host_scripts.h"
#include "platform/headless/headless.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using testing::read_file;
using testing::TempDirTest;
using testing::write_file;

using Lines = std::vector<std::string>;

// Every outside effect of the hook as one sequence of events.
class SetupTest : public TempDirTest {
 protected:
  // Creates the installer's folder but not `app_data_`, as on a computer where the application has
  // never run; an adoption then has to create that folder itself.
  void SetUp() override {
    TempDirTest::SetUp();
    app_data_ = dir_ / "appdata" / "com.tarvelo.app";
    programdata_ = dir_ / "programdata";
    std::filesystem::create_directories(programdata_ / "Tarvelo");
    env_["PROGRAMDATA"] = os::path_to_utf8(programdata_);
  }

  // The callbacks capture `this` and look at the fields on each call: a test may reassign
  // `app_data_` or `env_` after SetUp, but the returned world must not outlive the fixture.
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
      // Recorded before the error is returned, so a failed start still shows as an attempt, ahead
      // of the message about it.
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
    // The hook appends to `events_`. A test that calls this twice must clear the list in between,
    // or the checks below would look at the first run's lines again.
    run_setup(world());
    EXPECT_GE(events_.size(), 2u);
    EXPECT_EQ(events_[0], "log Setup completo; app_data=" + os::path_to_utf8(app_data_) +
                              "; dev_first_run=false");
    EXPECT_EQ(events_[1], "watchdog");
    return Lines(events_.begin() + 2, events_.end());
  }

  std::filesystem::path app_data_, programdata_;
  std::map<std::string, std::string> env_;
  std::optional<std::string> folder_error_, backend_error_;
  Lines events_;
};

// The words "log" and "navigate" in front are the prefixes that the callbacks of world() add, not
// part of the hook's own text.
const std::string kFirstStart = "log Primer arranque: navegando a modo.html";
const std::string kToRoleChoice = "navigate modo.html";
const std::string kTerminal = "log Modo terminal existente: navegando a conectando.html";
const std::string kServer = "log Modo servidor existente: iniciando backend";

TEST_F(SetupTest, DispatchesOnTheStoredRole) {
  struct Case {
    std::string modo_json;
    Lines events;
  };
  // An empty text means no modo.json at all. Both kinds of quote are dropped from the address,
  // while the space, &, # and final slash pass unchanged: a'b"c d&e#f becomes abc d&e#f. A
  // terminal without an address still navigates, with nothing after "s=". The role is compared
  // exactly, so "Terminal" and "servidor " both end in the server branch.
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
    // Clears the previous case's record, which would otherwise answer for the case without a file;
    // removing a file that does not exist is no error.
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
  // An acceptable choice, put here to show that it is not adopted when there is no data folder to
  // keep the record in.
  write_file(installer_file(), R"({"modo":"servidor"})");
  // Called directly because dispatch_events expects a path in the set-up line, and here the line
  // carries the error instead.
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
  // Accepted: two byte order marks in front, a line end behind, and blanks around an address,
  // which are stored untrimmed. Refused, shown as nullopt: a terminal whose address is missing or
  // blank, where U+3000, the ideographic space, counts as blank too, and a role in the wrong case.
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
      "log Se ignoró una selección de instalador inválida en " + os::path_to_utf8(installer_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installer);
    events_.clear();
    // A record adopted in the round before would be valid, and the hook would then never look at
    // the installer's file.
    testing::remove_tree(app_data_);
    write_file(installer_file(), c.installer);
    Lines got = dispatch_events();
    if (!c.adopted) {
      EXPECT_EQ(got, (Lines{invalid, kFirstStart, kToRoleChoice}));
      EXPECT_FALSE(std::filesystem::exists(modo_json()));
      continue;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "log Modo " + c.adopted->modo + " adoptado desde la elección del instalador");
    // The file must equal the serialized configuration, so the record is written anew from the
    // parsed fields and not copied from the installer's text.
    EXPECT_EQ(read_file(modo_json()), mode_config_to_json(*c.adopted));
  }
}

TEST_F(SetupTest, AdoptsTheInstallerChoiceUnderFoldersNamedOutsideAscii) {
  // The last character lies outside the BMP: four bytes in UTF-8 and a surrogate pair in UTF-16,
  // so a path conversion that handles single units would lose it.
  const std::filesystem::path folder = dir_ / os::path_from_utf8("Peña é \U0001D11E");
  programdata_ = folder / "programdata";
  app_data_ = folder / "appdata" / "com.tarvelo.app";
  // The map holds its own copy of the path, so changing `programdata_` alone would leave the hook
  // looking in the old folder.
  env_["PROGRAMDATA"] = os::path_to_utf8(programdata_);
  write_file(installer_file(), R"({"modo":"servidor"})");
  EXPECT_EQ(dispatch_events(), (Lines{"log Modo servidor adoptado desde la elección del instalador",
                                      kServer, "backend"}));
  EXPECT_EQ(read_mode_config(modo_json()), ModoConfig{"servidor"});
}

TEST_F(SetupTest, AnInstallerFileThatIsNoRecordIsIgnoredSilently) {
  // Nothing, no JSON, a repeated key, a byte that is not UTF-8 in an unrelated field, and an
  // array. Unlike a well-formed record with an unacceptable choice, none of these leaves a log
  // line.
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
  // One check covers all the rounds above, since none of them removes modo.json.
  EXPECT_FALSE(std::filesystem::exists(modo_json()));
}

TEST_F(SetupTest, TheInstallerChoiceReplacesAnUnreadableRecordOnly) {
  write_file(installer_file(), R"({"modo":"terminal","servidor":"http://192.168.0.10:3000"})");
  // The role alone would be valid; the null in the other field makes the whole record unreadable,
  // so the installer's choice wins.
  put_modo_json("{\"modo\":\"servidor\",\"pos_pantalla_completa\":null}");
  EXPECT_EQ(dispatch_events(),
            (Lines{"log Modo terminal adoptado desde la elección del instalador", kTerminal,
                   "navigate conectando.html?s=http://192.168.0.10:3000"}));
  EXPECT_EQ(read_mode_config(modo_json())->modo, "terminal");

  // A valid record: the installer's file is not looked at.
  events_.clear();
  // The installer's file still says terminal, so a start of the backend proves that the stored
  // record came first.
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
  // Just the fixed beginning is compared; the reason that follows the colon is left open.
  EXPECT_TRUE(got[0].starts_with(
      "log No se pudo crear el directorio para adoptar el modo del instalador: "))
      << got[0];
  EXPECT_EQ(Lines(got.begin() + 1, got.end()), (Lines{kFirstStart, kToRoleChoice}));

  // modo.json is a folder, so the record cannot replace it.
  events_.clear();
  app_data_ = dir_ / "appdata" / "com.tarvelo.app";
  // This also creates the parent folder, so the adoption gets past the step that failed above and
  // fails at the write.
  std::filesystem::create_directories(modo_json());
  got = dispatch_events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].starts_with("log No se pudo adoptar el modo del instalador en " +
                                 os::path_to_utf8(modo_json()) + ": "))
      << got[0];
}

// The hook as the platform calls it, on an application of the headless
// backend whose data, temporary and PROGRAMDATA folders are named outside
// ASCII. In a child: the hook leaves the watchdog's thread behind.
TEST(SetupApp, RunsInTheApplicationsOwnFolders) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  testing::StandinEnv env(testing::Standins::chosen, testing::kOddName);
  const fs::path records = env.app_data_dir();
  write_file(env.tarvelo_programdata() / "modo-instalacion.json",
             R"({"modo":"terminal","servidor":"http://127.0.0.1:3000"})");
  // Left by killed runs: a receipt of long ago and a half-written record.
  write_file(env.tmpdir() / "tarvelo_local_1.bin", "Cliente: Ana Pérez");
  write_file(records / "modo.json.1a2b.tmp", "{\"modo\":");
  // The age of this file is set by hand. The two tarvelo_local_ files are both written just now,
  // so their names have to tell the old one from the one to keep.
  fs::last_write_time(records / "modo.json.1a2b.tmp",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Not ours, or not from before this run.
  write_file(env.tmpdir() / "tarvelo_local_99999999999999.bin", "");
  write_file(env.tmpdir() / "otro_1.bin", "");

  const std::string target = "conectando.html?s=http://127.0.0.1:3000";
  testing::Child child([&] {
    testing::TestApplication app;
    CHILD_EXPECT(app.built(), "");
    platform::headless::commit("main", "app://localhost/index.html");
    CHILD_EXPECT(setup_app(app.handle()).has_value(), "");
    // The navigation's thread hands its script to the event loop.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The script comes from another thread, so the loop keeps running pending work, sleeps when
    // there was none, and gives up after ten seconds instead of hanging the child.
    while (platform::headless::scripts("main").empty() &&
           std::chrono::steady_clock::now() < deadline) {
      if (platform::headless::run_pending() == 0)
        std::this_thread::sleep_for(10ms);
    }
    const Lines scripts = platform::headless::scripts("main");
    CHILD_EXPECT(scripts == Lines{location_replace_script(target)},
                 scripts.empty() ? "(none)" : scripts[0]);
    // Ends the child without running exit handlers or static destructors, which the watchdog's
    // thread could still be relying on.
    std::_Exit(0);
  });
  testing::expect_clean(child.finish());

  // The clean-up is logged before the set-up line; its 2 are the old receipt and the half-written
  // record.
  EXPECT_EQ(env.log(), (Lines{"Se borraron 2 archivos temporales de ejecuciones interrumpidas",
                              "Setup completo; app_data=" + os::path_to_utf8(records) +
                                  "; dev_first_run=false",
                              "Modo terminal adoptado desde la elección del instalador",
                              "Modo terminal existente: navegando a conectando.html"}));
  EXPECT_EQ(read_mode_config(records / "modo.json"),
            (ModoConfig{"terminal", "http://127.0.0.1:3000"}));
  EXPECT_FALSE(fs::exists(env.tmpdir() / "tarvelo_local_1.bin"));
  EXPECT_FALSE(fs::exists(records / "modo.json.1a2b.tmp"));
  EXPECT_TRUE(fs::exists(env.tmpdir() / "tarvelo_local_99999999999999.bin"));
  EXPECT_TRUE(fs::exists(env.tmpdir() / "otro_1.bin"));
}

TEST(Navigation, RetriesUntilTheWindowTakesTheScript) {
  struct Case {
    int refusals;
    bool handed_over;
    int pauses;
  };
  // At most 50 attempts, with a pause between two attempts but none after the last. With 49
  // refusals the 50th attempt succeeds after 49 pauses; with 50 it fails, also after 49.
  for (const Case& c : {Case{0, true, 0}, Case{30, true, 30}, Case{49, true, 49},
                        Case{50, false, 49}, Case{1000, false, 49}}) {
    SCOPED_TRACE(c.refusals);
    int calls = 0, pauses = 0;
    Lines scripts;
    NavigationWorld world;
    world.eval_in_main = [&](std::string script) {
      scripts.push_back(script);
      // With 30 refusals, calls 1 to 30 return false and call 31 returns true.
      return ++calls > c.refusals;
    };
    world.sleep = [&](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, std::chrono::milliseconds(100));
      ++pauses;
    };
    EXPECT_EQ(navigate_with_retries(world, "conectando.html?s=http://10.0.0.1:3000"),
              c.handed_over);
    EXPECT_EQ(pauses, c.pauses);
    // One script for each attempt: 30 refusals give 31, and 1000 stop at 50.
    EXPECT_EQ(scripts.size(), static_cast<std::size_t>(std::min(c.refusals + 1, 50)));
    EXPECT_EQ(scripts.front(),
              "window.location.replace(\"conectando.html?s=http://10.0.0.1:3000\")");
  }
}

}  // namespace
}  // namespace tarvelo
