/*
 * Checks the role commands by their answers, by the modo.json they leave behind and by what they
 * did on the way. Most tests share a fixture whose world() wires a RoleWorld to the fixture's
 * fields: a test sets the fields that hold the replies, calls a command, then reads the recorded
 * log lines, probes, sc.exe runs and backend starts. Records go through the real save and read
 * functions on a temporary file, so the stored form is tested too. One test swaps the fakes for
 * app_role_world and a real listener on port 3000. The recordings build up within a test, so loops
 * clear the ones they compare case by case.
 */
#include "commands/role_commands.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "commands/application_test_support.h"
#include "os/text.h"
#include "records/mode_config.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/port3000_lock.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::HasError;
using ::tarvelo::testing::IsOk;

using testing::read_file;
using testing::TempDirTest;
using testing::write_file;

using Lines = std::vector<std::string>;

constexpr const char* kReceivedTerminal = "IPC guardar_modo recibido: modo=terminal";
constexpr const char* kReceivedServer = "IPC guardar_modo recibido: modo=servidor";
// Expected between the received line and the line about the write, whether that write succeeds or
// fails, because the services are stopped first.
constexpr const char* kServicesLine =
    "Modo terminal: PostgreSQL y TarveloServidor detenidos y deshabilitados (una terminal no "
    "los usa).";
const Lines kFourRuns = {
    "stop TarveloServidor",
    "config TarveloServidor start= disabled",
    "stop TarveloPostgreSQL",
    "config TarveloPostgreSQL start= disabled",
};

// A world of files in a temporary folder and recording fakes for the rest.
class RoleCommandsTest : public TempDirTest {
 protected:
  // The "app" folder is not created here. A save has to make it, and the failed-write test relies
  // on its absence to put a plain file in its place.
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = dir_ / "app" / "modo.json";
  }

  // The functions capture the fixture, not copies of its fields, so a change to names_ or
  // reachable_ shows in worlds built before or after it. A world must not outlive its test.
  RoleWorld world() {
    RoleWorld w;
    w.mode_config_path = [this]() -> std::expected<std::filesystem::path, std::string> {
      if (path_error_)
        return std::unexpected(*path_error_);
      return file_;
    };
    w.log = [this](std::string_view line) { log_.emplace_back(line); };
    // The lookup is exact, so the spelling of the key in names_ also tests what the command passes
    // on: "  CAJA1 " is found under "caja1" only if it arrives trimmed and in lower case. An
    // unlisted name is a failed resolution.
    w.resolver =
        [this](std::string_view host) -> std::expected<std::vector<std::string>, std::string> {
      auto it = names_.find(std::string(host));
      if (it == names_.end())
        return std::unexpected("unknown");
      return it->second;
    };
    w.probe = [this](std::string_view address) {
      // Recorded before the answer is worked out, so probes that find nothing are listed as well.
      // An empty probed_ therefore means that no probe was tried.
      probed_.emplace_back(address);
      return reachable_.contains(std::string(address));
    };
    w.run_sc = [this](const std::vector<std::string>& args) {
      std::string line;
      // Joins the arguments with single spaces: {"stop", "TarveloServidor"} becomes "stop
      // TarveloServidor". The joined text does not show where one argument ends, so it cannot tell
      // "start= disabled" as one argument from two.
      for (const auto& a : args)
        line += (line.empty() ? "" : " ") + a;
      sc_.push_back(line);
    };
    w.start_backend = [this]() -> std::expected<void, std::string> {
      // Counted before the error is returned, so a failed start counts as a start.
      ++backend_starts_;
      if (backend_error_)
        return std::unexpected(*backend_error_);
      return {};
    };
    w.show_startup_error = [this](std::string_view m) { shown_.emplace_back(m); };
    w.query_server_service = [this] { return service_; };
    return w;
  }

  // A failed ASSERT_TRUE returns from this helper alone; the calling test is marked as failed but
  // runs on.
  void store(const ModoConfig& record) { ASSERT_TRUE(save_mode_config(file_, record)); }
  std::string stored_text() const { return read_file(file_); }

  std::filesystem::path file_;
  // While set, the path of modo.json cannot be resolved and the commands that need it get this
  // message.
  std::optional<std::string> path_error_;
  std::map<std::string, std::vector<std::string>> names_;
  std::set<std::string> reachable_;
  std::optional<std::string> backend_error_;
  // Empty stands for a computer without the server service.
  std::optional<std::string> service_;
  Lines log_, probed_, sc_, shown_;
  int backend_starts_ = 0;
};

// The rows follow the checks as they reject: unknown role, blank address, change of an existing
// role, address rules, resolved name, probe. Roles are compared exactly, so "Servidor" and "
// terminal" are unknown, and a blank address may consist of a tab and an ideographic space.
TEST_F(RoleCommandsTest, GuardarModoRefusalsChangeNothing) {
  struct Case {
    std::string modo;
    std::optional<std::string> servidor;
    std::optional<ModoConfig> stored;
    std::string error;
    // The complete log of the call. Refusals over the address or the probe add nothing after the
    // received line, unlike those over the role or a missing address.
    Lines log;
  };
  const ModoConfig server{"servidor", std::nullopt, true};
  const std::string unknown = "IPC guardar_modo rechazado: modo desconocido";
  const std::string missing = "IPC guardar_modo rechazado: falta servidor";
  const std::vector<Case> cases = {
      {"Servidor",
       std::nullopt,
       std::nullopt,
       "Modo desconocido.",
       {"IPC guardar_modo recibido: modo=Servidor", unknown}},
      {" terminal",
       "192.168.1.50",
       std::nullopt,
       "Modo desconocido.",
       {"IPC guardar_modo recibido: modo= terminal", unknown}},
      {"",
       std::nullopt,
       std::nullopt,
       "Modo desconocido.",
       {"IPC guardar_modo recibido: modo=", unknown}},
      {"terminal",
       std::nullopt,
       std::nullopt,
       "Falta la dirección del servidor.",
       {kReceivedTerminal, missing}},
      {"terminal",
       " \t\u3000",
       std::nullopt,
       "Falta la dirección del servidor.",
       {kReceivedTerminal, missing}},
      {"terminal",
       "192.168.1.50",
       server,
       "El rol de una instalación existente no se puede cambiar desde esta pantalla. Para "
       "elegir otro rol hace falta una instalación nueva y limpia.",
       {kReceivedTerminal,
        "IPC guardar_modo rechazado: instalación servidor quiso pasar a terminal"}},
      {"servidor",
       std::nullopt,
       ModoConfig{"Terminal", "http://10.0.0.1:3000", false},
       "El rol de una instalación existente no se puede cambiar desde esta pantalla. Para "
       "elegir otro rol hace falta una instalación nueva y limpia.",
       {kReceivedServer,
        "IPC guardar_modo rechazado: instalación Terminal quiso pasar a servidor"}},
      {"terminal",
       "http://8.8.8.8",
       std::nullopt,
       "Por seguridad, una terminal sólo puede usar una dirección privada/local o el enlace "
       "remoto oficial de Tarvelo.",
       {kReceivedTerminal}},
      {"terminal",
       "caja.local",
       std::nullopt,
       "El nombre del servidor también resuelve a una dirección pública; no se guardó nada.",
       {kReceivedTerminal}},
      {"terminal",
       " 192.168.1.50 ",
       std::nullopt,
       "No hay ningún Tarvelo respondiendo en \"http://192.168.1.50:3000\". Revisá la dirección "
       "y que el servidor esté encendido.",
       {kReceivedTerminal}},
  };
  // A private address beside one that is not: the mixed result must refuse the name, although the
  // first address alone would be acceptable.
  names_["caja.local"] = {"192.168.1.7", "2001:db8::1"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modo + " / " + c.servidor.value_or("(none)"));
    // Drops the record of the previous case, which could otherwise cause a role refusal in this
    // one. Removing a file that does not exist is not an error.
    std::filesystem::remove(file_);
    if (c.stored)
      store(*c.stored);
    const std::string before = stored_text();
    log_.clear();

    auto answer = guardar_modo(world(), c.modo, c.servidor);
    EXPECT_THAT(answer, HasError(c.error));
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(stored_text(), before);
  }
  // Neither recording is cleared in the loop, so one check after it covers all the cases.
  EXPECT_TRUE(sc_.empty());
  EXPECT_EQ(backend_starts_, 0);
}

TEST_F(RoleCommandsTest, GuardarModoWithoutAppDataFolderStopsBeforeAnything) {
  path_error_ = "No se pudo resolver el directorio de datos de la app: sin carpeta";
  // The name resolves and the address answers, so the missing data folder is the one thing that
  // can stop the terminal choice.
  names_["caja"] = {"192.168.1.7"};
  reachable_ = {"http://192.168.1.7:3000"};
  for (const char* modo : {"terminal", "servidor"}) {
    log_.clear();
    auto answer = guardar_modo(world(), modo, "caja");
    EXPECT_THAT(answer, HasError(*path_error_));
    // The received line comes before the path is resolved, so it is logged even when that fails.
    EXPECT_EQ(log_, Lines{std::string("IPC guardar_modo recibido: modo=") + modo});
  }
  EXPECT_TRUE(probed_.empty());
  EXPECT_TRUE(sc_.empty());
  EXPECT_EQ(backend_starts_, 0);
}

TEST_F(RoleCommandsTest, TerminalStoresTheResolvedAddressAfterStoppingBothServices) {
  names_["caja1"] = {"fe80::1", "192.168.1.7"};
  reachable_ = {"http://192.168.1.7:3000"};
  // A terminal record stored again keeps its preference.
  store({"terminal", "http://10.0.0.9:3000", true});

  auto answer = guardar_modo(world(), "terminal", "  CAJA1 ");
  ASSERT_THAT(answer, IsOk());
  EXPECT_EQ(probed_, Lines{"http://192.168.1.7:3000"});
  EXPECT_EQ(sc_, kFourRuns);
  EXPECT_EQ(stored_text(),
            "{\n  \"modo\": \"terminal\",\n  \"servidor\": \"http://192.168.1.7:3000\",\n"
            "  \"pos_pantalla_completa\": true\n}");
  EXPECT_EQ(log_, (Lines{kReceivedTerminal, kServicesLine,
                         "modo.json guardado en " + os::path_to_utf8(file_)}));
  EXPECT_EQ(backend_starts_, 0);
}

// Unlike the hidden service query: no console flag, nothing redirected.
TEST(TerminalServiceRuns, AreStartedPlainly) {
  for (const auto& args : terminal_service_runs()) {
    const os::LaunchOptions options = terminal_service_launch(args);
    EXPECT_EQ(options.program, "sc.exe");
    EXPECT_EQ(options.args, args);
    EXPECT_FALSE(options.no_console_window);
    EXPECT_FALSE(options.stdin_null);
    EXPECT_EQ(options.stdout_to.kind, os::Stream::Kind::Inherit);
    EXPECT_EQ(options.stderr_to.kind, os::Stream::Kind::Inherit);
  }
}

// The application's own world: its data folder (named outside ASCII), the
// system's resolver and a connection to port 3000, and sc.exe, the stand-in.
TEST(RoleCommandsOnTheApplication, ATerminalStopsBothServicesAndStoresTheRecord) {
  // Declared before the listener, so it is destroyed after it and still held while the listener
  // closes. The port is fixed because stored addresses use 3000.
  testing::Port3000Lock port;
  testing::TcpListener server("127.0.0.1", 3000);
  ASSERT_TRUE(server.listening());
  // Set up before the application, so the application is built with the temporary folders in place
  // and is destroyed before they are.
  testing::StandinEnv env(testing::Standins::chosen, testing::kOddName);
  env.add_standin("sc.exe");
  testing::TestApplication app;
  ASSERT_TRUE(app.built());

  ASSERT_THAT(guardar_modo(app_role_world(app.handle()), "terminal", " 127.0.0.1 "), IsOk());
  EXPECT_EQ(env.runs("sc.exe"), kFourRuns);
  const std::filesystem::path file = env.app_data_dir() / "modo.json";
  EXPECT_EQ(read_mode_config(file), (ModoConfig{"terminal", "http://127.0.0.1:3000"}));
  EXPECT_EQ(env.log(), (Lines{kReceivedTerminal, kServicesLine,
                              "modo.json guardado en " + os::path_to_utf8(file)}));
}

TEST_F(RoleCommandsTest, AnUnreadableRecordCountsAsNone) {
  std::filesystem::create_directories(file_.parent_path());
  // The byte order mark makes the record unreadable. If it were read, its server role would refuse
  // the terminal choice below.
  write_file(file_, "\xEF\xBB\xBF{\"modo\":\"servidor\"}");
  reachable_ = {"http://192.168.1.50:3000"};
  ASSERT_TRUE(guardar_modo(world(), "terminal", "192.168.1.50"));
  EXPECT_EQ(read_mode_config(file_), (ModoConfig{"terminal", "http://192.168.1.50:3000", false}));

  // A null where a boolean belongs spoils the whole record, even though its role is valid, so both
  // commands below treat the computer as not configured.
  write_file(file_, "{\"modo\":\"terminal\",\"pos_pantalla_completa\":null}");
  EXPECT_THAT(cambiar_modo(world()), HasError("No se encontró la configuración de esta terminal."));
  EXPECT_EQ(leer_modo_actual(world())->modo, "sin_configurar");
}

TEST_F(RoleCommandsTest, ServerIgnoresTheAddressAndStartsTheBackend) {
  // Choosing the stored role again is allowed, and the preference must survive it.
  store({"servidor", std::nullopt, true});
  auto answer = guardar_modo(world(), "servidor", "192.168.1.50");
  ASSERT_THAT(answer, IsOk());
  // The address passed with the server role is dropped: it is neither probed nor stored.
  EXPECT_EQ(read_mode_config(file_), (ModoConfig{"servidor", std::nullopt, true}));
  EXPECT_EQ(backend_starts_, 1);
  EXPECT_TRUE(sc_.empty());
  EXPECT_TRUE(probed_.empty());
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(log_, (Lines{kReceivedServer, "modo.json guardado en " + os::path_to_utf8(file_),
                         "Iniciando backend por selección de modo servidor"}));
}

TEST_F(RoleCommandsTest, AFailedBackendStartIsShownAndAnsweredWithTheRoleKept) {
  backend_error_ = "PostgreSQL no está configurado. Reinstalá Tarvelo como administrador.";
  auto answer = guardar_modo(world(), "servidor", std::nullopt);
  EXPECT_THAT(answer, HasError(*backend_error_));
  EXPECT_EQ(shown_, Lines{*backend_error_});
  // The record is written before the backend starts and is not undone when the start fails.
  EXPECT_EQ(read_mode_config(file_), (ModoConfig{"servidor", std::nullopt, false}));
}

TEST_F(RoleCommandsTest, AFailedWriteLeavesTheServicesStoppedAndNoRecord) {
  // The folder of modo.json is a file, so it cannot be created.
  write_file(dir_ / "app", "x");
  reachable_ = {"http://192.168.1.50:3000"};
  auto answer = guardar_modo(world(), "terminal", "192.168.1.50");
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
  // The services are stopped before the write, so a failed write does not spare them.
  EXPECT_EQ(sc_, kFourRuns);
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[1], kServicesLine);
  // The caller gets the bare reason; the log puts the path in front of it.
  EXPECT_EQ(log_[2],
            "No se pudo escribir modo.json en " + os::path_to_utf8(file_) + ": " + answer.error());
}

// The role must be exactly "terminal", so a stored "Terminal" is refused. A terminal without an
// address is accepted, and the record stays as it was in every case.
TEST_F(RoleCommandsTest, CambiarModoAcceptsOnlyATerminal) {
  struct Case {
    std::optional<ModoConfig> stored;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "No se encontró la configuración de esta terminal."},
      {ModoConfig{"servidor"}, "Esta instalación no es una terminal."},
      {ModoConfig{"Terminal", "http://10.0.0.1:3000"}, "Esta instalación no es una terminal."},
      {ModoConfig{"terminal"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored->modo : "(none)");
    std::filesystem::remove(file_);
    if (c.stored)
      store(*c.stored);
    const std::string before = stored_text();
    auto answer = cambiar_modo(world());
    EXPECT_EQ(answer.has_value(), !c.error);
    if (c.error) {
      EXPECT_THAT(answer, HasError(*c.error));
    }
    EXPECT_EQ(stored_text(), before);
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(RoleCommandsTest, LeerModoActualReportsTheRecordOrItsAbsence) {
  auto none = leer_modo_actual(world());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->modo, "sin_configurar");
  EXPECT_EQ(none->servidor, std::nullopt);
  // The path is reported even though no file exists there yet.
  EXPECT_EQ(none->ruta, os::path_to_utf8(file_));
  EXPECT_FALSE(none->pos_pantalla_completa);

  store({"terminal", "", true});
  auto terminal = leer_modo_actual(world());
  EXPECT_EQ(terminal->modo, "terminal");
  // An empty address is kept as empty text, distinct from the missing one above.
  EXPECT_EQ(terminal->servidor, "");
  EXPECT_TRUE(terminal->pos_pantalla_completa);

  path_error_ = "No se pudo resolver el directorio de datos de la app: x";
  EXPECT_THAT(leer_modo_actual(world()), HasError(*path_error_));
  EXPECT_TRUE(log_.empty());
}

TEST_F(RoleCommandsTest, CambiarServidorTerminalRetargetsOnlyATerminal) {
  store({"servidor"});
  EXPECT_THAT(cambiar_servidor_terminal(world(), "192.168.1.50"),
              HasError("Esta instalación no es una terminal."));
  // The role is checked before the address is probed.
  EXPECT_TRUE(probed_.empty());

  store({"terminal", "http://10.0.0.1:3000", true});
  EXPECT_THAT(
      cambiar_servidor_terminal(world(), "192.168.1.50"),
      HasError("No hay ningún Tarvelo respondiendo en \"http://192.168.1.50:3000\". Revisá que el "
               "servidor esté encendido y que la dirección sea la correcta — no se cambió nada."));
  EXPECT_THAT(
      cambiar_servidor_terminal(world(), "http://192.168.1.50/pos"),
      HasError("El servidor del local debe usar HTTP, el puerto 3000 y no incluir una ruta."));
  // Neither the silent server nor the address with a path replaced the old target.
  EXPECT_EQ(read_mode_config(file_)->servidor, "http://10.0.0.1:3000");
  EXPECT_TRUE(log_.empty());

  names_["caja.local"] = {"192.168.1.8"};
  reachable_ = {"http://192.168.1.8:3000"};
  auto answer = cambiar_servidor_terminal(world(), "caja.local");
  ASSERT_THAT(answer, IsOk());
  EXPECT_EQ(*answer, "http://192.168.1.8:3000");
  // Retargeting replaces the address and keeps the full-screen preference.
  EXPECT_EQ(read_mode_config(file_), (ModoConfig{"terminal", "http://192.168.1.8:3000", true}));
  EXPECT_EQ(log_, Lines{"Terminal reapuntada a http://192.168.1.8:3000"});
  EXPECT_TRUE(sc_.empty());
}

// The test judges the address that the save would store: the same
// normalisation and the same ASCII name, resolved the same way.
TEST_F(RoleCommandsTest, ProbarServidorTestsWhatTheSaveWouldStore) {
  // The key is the ASCII form of the accented name in the second case, so that case passes only if
  // the name is converted before it is resolved.
  names_["xn--caj1-7na"] = {"10.0.0.7"};
  names_["caja2"] = {"10.0.0.8", "8.8.8.8"};
  // The last entry keeps its leading space and its port 3001, so it matches only a probe of the
  // unchanged text.
  reachable_ = {"http://127.0.0.5:3000", "http://10.0.0.7:3000", " http://10.0.0.5:3001/x"};
  struct Case {
    std::string url;
    bool answer;
    Lines probed;
  } cases[] = {
      {"HTTP://127.0.0.5", true, {"http://127.0.0.5:3000"}},
      {"http://caj\xC3\xA1"
       "1:3000",
       true,
       {"http://10.0.0.7:3000"}},
      {"127.0.0.5:3000/", true, {"http://127.0.0.5:3000"}},
      // A name that the save refuses is not probed at all.
      {"http://caja2:3000", false, {}},
      {"http://nadie:3000", false, {}},
      // A form that the address rules do not cover (an installer's own) is
      // tested as written.
      {" http://10.0.0.5:3001/x", true, {" http://10.0.0.5:3001/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    probed_.clear();
    // The comparison holds only for an answer that has a value: a refused name must give false,
    // not an error.
    EXPECT_EQ(probar_servidor(world(), c.url), c.answer);
    EXPECT_EQ(probed_, c.probed);
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(RoleCommandsTest, EstadoServidorSurvivesTheCloseOnlyWhenRunning) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"corriendo", "corriendo"},
      {"arrancando", "arrancando"},
      {"detenido", "detenido"},
      {std::nullopt, "sin-servicio"},
  };
  for (const auto& [state, servicio] : cases) {
    service_ = state;
    auto answer = estado_servidor(world());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->servicio, servicio);
    // A service that is still starting does not count as one that outlives the window.
    EXPECT_EQ(answer->sobrevive_al_cierre, servicio == "corriendo") << servicio;
  }
}

TEST_F(RoleCommandsTest, PreferenceNeedsARecordAndKeepsTheRest) {
  EXPECT_THAT(guardar_preferencia_pos_pantalla_completa(world(), true),
              HasError("Esta computadora todavía no tiene una configuración local guardada."));
  // The refusal must not create a record holding nothing but the preference.
  EXPECT_FALSE(std::filesystem::exists(file_));

  store({"terminal", "http://10.0.0.1:3000", false});
  // The answer repeats the value just stored, so switching it off below succeeds with false.
  EXPECT_EQ(guardar_preferencia_pos_pantalla_completa(world(), true), true);
  EXPECT_EQ(read_mode_config(file_), (ModoConfig{"terminal", "http://10.0.0.1:3000", true}));
  EXPECT_EQ(guardar_preferencia_pos_pantalla_completa(world(), false), false);
  EXPECT_EQ(read_mode_config(file_)->pos_pantalla_completa, false);
  // Two lines for three calls: the refused first one logs nothing.
  EXPECT_EQ(log_, (Lines{"Preferencia local del POS: pantalla_completa=true",
                         "Preferencia local del POS: pantalla_completa=false"}));
}

}  // namespace
}  // namespace tarvelo
