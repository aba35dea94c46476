// The server role's backend seen from outside, in a real window under Xvfb:
// the backend child and its log, the readiness texts on the splash page, the
// service branch, the restart on exit code 75, the close rule (also against a
// restart under way), the child ending with the shell, the splash page telling
// why a backend is gone, and the error shown when PostgreSQL is not
// configured. The stand-ins play sc.exe and the bundled backend; the window
// reports what it shows to a loopback server.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "context/product.h"
#include "os/net.h"
#include "os/process.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/installation.h"
#include "tests/support/port3000_lock.h"
#include "tests/support/shell_process.h"
#include "tests/support/xserver.h"

namespace tarvelo::e2e {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kBackendUrl = "http://localhost:3000/";
const std::string kStartAfterClose =
    "La ventana se cerró mientras se reiniciaba el backend: se detiene el proceso nuevo.";

fs::path helper_program() {
  return fs::path(TARVELO_BINARY_DIR) / "tests" / "tarvelo_server_shell";
}

// One installation of the helper with the stand-ins beside it, its window on
// an X server of its own, and the reports of that window.
class ServerRole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fs::exists(kFixedProgramDataDir))
      GTEST_SKIP() << kFixedProgramDataDir << " exists: the test would write there";
    auto x = XServer::start({.window_manager = true});
    ASSERT_THAT(x, IsOk());
    x_.emplace(std::move(*x));
    auto inst = Installation::create(program_);
    ASSERT_THAT(inst, IsOk());
    inst_.emplace(std::move(*inst));
    ASSERT_THAT(inst_->add_backend_standins(), IsOk());
    fs::create_directories(inst_->app_data_dir());
    ASSERT_TRUE(reports_.listening());
  }
  void TearDown() override {
    shell_.reset();
    for (int pid : backend_pids())
      testing::kill_process(pid);
  }

  fs::path standin() const { return inst_->standin_log(); }
  fs::path data() const { return inst_->app_data_dir() / "data"; }
  void write_postgres() {
    testing::write_file(
        inst_->programdata() / "Tarvelo" / "postgres.json",
        R"({"user":"tarvelo","password":"clave:segura","database":"pos","port":5432})");
  }
  void start_shell(Env extra = {}) {
    extra.emplace_back("TARVELO_STANDIN_LOG", standin().string());
    extra.emplace_back("TARVELO_E2E_REPORT", reports_.base_url());
    auto shell = ShellProcess::start(*inst_, x_->display(), extra);
    ASSERT_THAT(shell, IsOk());
    shell_.emplace(std::move(*shell));
  }

  static std::vector<Json> json_lines(const fs::path& file) { return testing::json_lines(file); }
  std::vector<Json> backend_starts() const { return json_lines(standin() / "backend.jsonl"); }
  std::vector<Json> page_loads() const { return json_lines(standin() / "loads.jsonl"); }
  std::vector<int> backend_pids() const {
    std::vector<int> out;
    for (const auto& s : backend_starts())
      if (s.contains("pid"))
        out.push_back(s["pid"].get<int>());
    return out;
  }
  // The latest report of the window, when one satisfies `test` within `limit`.
  std::optional<Json> wait_for_state(const std::function<bool(const Json&)>& test,
                                     std::chrono::milliseconds limit) {
    std::optional<Json> found;
    wait_until(
        [&] {
          for (const auto& r : reports_.reports()) {
            Json state = Json::parse(r.body, nullptr, false);
            if (!state.is_discarded() && test(state)) {
              found = state;
              return true;
            }
          }
          return false;
        },
        limit, 100ms);
    return found;
  }
  static std::string field(const Json& s, const char* key) {
    auto it = s.find(key);
    return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  static bool on_backend(const Json& s) { return field(s, "href") == kBackendUrl; }
  std::string diagnostics() const {
    os::LaunchOptions ss;
    ss.program = "ss";
    ss.args = {"-ltnp"};
    auto listeners = os::run_captured(ss, 5s);
    std::string out = "listening:\n" + (listeners ? listeners->out : listeners.error());
    out += "log:\n" + read_file(inst_->startup_log());
    out += "sc.exe runs:\n" + read_file(standin() / "sc.exe.log");
    std::set<std::string> seen;
    for (const auto& r : reports_.reports())
      seen.insert(r.body);
    out += "window states:\n";
    for (const auto& s : seen)
      out += s + "\n";
    out += "stderr:\n" + shell_->stderr_text();
    return out;
  }
  // Asks the running backend for `path`; true when it answered.
  static bool ask_backend(const std::string& path) {
    os::LaunchOptions ask;
    ask.program = "curl";
    ask.args = {"-s", "--max-time", "5", "http://127.0.0.1:3000" + path};
    auto r = os::run_captured(ask, 10s);
    return r && r->status.code == 0;
  }
  // A process that has ended but waits to be reaped counts as gone.
  static bool alive(int pid) {
    if (!testing::process_exists(pid))
      return false;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
  }
  bool no_backend_left() const {
    for (int pid : backend_pids())
      if (alive(pid))
        return false;
    return !os::tcp_connect("127.0.0.1", 3000);
  }
  bool close_window() {
    os::LaunchOptions o;
    o.program = "wmctrl";
    o.args = {"-c", "Tarvelo"};
    o.env_additions = {{"DISPLAY", x_->display()}};
    auto r = os::run_captured(o, 10s);
    return r && r->status.code == 0;
  }

  fs::path program_ = helper_program();
  testing::Port3000Lock port_;
  std::optional<XServer> x_;
  std::optional<Installation> inst_;
  LoopbackServer reports_;
  std::optional<ShellProcess> shell_;
};

TEST_F(ServerRole, ChildLogsReadinessTextsThenTheWindowEntersTheBackend) {
  write_postgres();
  testing::write_file(standin() / "backend.json", R"({"delay_ms": 13000})");
  start_shell();

  ASSERT_TRUE(wait_until([&] { return backend_starts().size() == 1; }, 20s)) << diagnostics();
  const Json started = backend_starts()[0];
  EXPECT_EQ(started["cwd"], data().string());
  EXPECT_EQ(started["env"]["DATABASE_URL"],
            "postgresql://tarvelo:clave%3Asegura@127.0.0.1:5432/pos"
            "?schema=public&connection_limit=15&pool_timeout=10&connect_timeout=5");
  EXPECT_TRUE(wait_until(
      [&] {
        auto log = read_file(data() / "backend.log");
        return log.find("backend: inicio 1") != std::string::npos &&
               log.find("registro de errores del inicio 1") != std::string::npos;
      },
      10s));
  EXPECT_TRUE(fs::exists(data() / "servidor.env"));

  auto slow = wait_for_state(
      [](const Json& s) {
        return field(s, "status") == "Esto está tardando más de lo normal\u2026";
      },
      25s);
  ASSERT_TRUE(slow) << diagnostics();
  EXPECT_TRUE(field(*slow, "href").starts_with("app://localhost/"));

  ASSERT_TRUE(wait_for_state(on_backend, 30s)) << diagnostics();
  ASSERT_TRUE(wait_until([&] { return !page_loads().empty(); }, 10s));
  EXPECT_EQ(page_loads()[0]["start"], 1);
  auto log = log_messages(*inst_);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "El servicio TarveloServidor no existe: la app levanta su propio backend. "
                      "Reinstalar Tarvelo crea el servicio y el servidor pasa a arrancar solo."),
            log.end());
}

TEST_F(ServerRole, ARunningServiceIsUsedAndGetsTheEnvironmentFile) {
  write_postgres();
  testing::write_file(standin() / "sc.state", "RUNNING");
  testing::write_file(data() / "servidor.env", "viejo\n");
  start_shell();
  ASSERT_TRUE(wait_until(
      [&] { return read_file(data() / "servidor.env").starts_with("# Generado por Tarvelo."); },
      20s))
      << diagnostics();
  // The service's own backend: started here, from the file the shell wrote.
  os::LaunchOptions service;
  service.program = "node";
  service.args = {
      (fs::path(TARVELO_SOURCE_DIR) / "tools/standins/app/backend/dist/main.js").string()};
  service.env_additions = {{"TARVELO_STANDIN_LOG", (inst_->root() / "service").string()}};
  fs::create_directories(inst_->root() / "service");
  std::istringstream env(read_file(data() / "servidor.env"));
  for (std::string line; std::getline(env, line);) {
    if (!line.empty() && line.find('#') == std::string::npos)
      service.env_additions.emplace_back(line.substr(0, line.find('=')),
                                         line.substr(line.find('=') + 1));
  }
  service.stdout_to = os::Stream::null();
  service.stderr_to = os::Stream::null();
  auto backend = os::launch(service);
  ASSERT_THAT(backend, IsOk());

  auto entered = wait_for_state(on_backend, 30s);
  (void)backend->kill();
  (void)backend->wait();
  ASSERT_TRUE(entered) << diagnostics();
  EXPECT_TRUE(backend_starts().empty()) << "no child of the shell";
  EXPECT_EQ(read_file(data() / "backend.log"), "");
  auto log = log_messages(*inst_);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "El servicio TarveloServidor ya está corriendo: se usa ese backend."),
            log.end());
}

TEST_F(ServerRole, ExitCode75StartsANewChildAndReloadsThePage) {
  write_postgres();
  start_shell();
  ASSERT_TRUE(wait_until([&] { return !page_loads().empty(); }, 30s)) << diagnostics();

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(ask_backend("/__exit75"));
  ASSERT_TRUE(wait_until([&] { return backend_starts().size() == 2; }, 5s)) << diagnostics();
  const auto restarted = std::chrono::steady_clock::now() - asked;
  RecordProperty(
      "restart_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(restarted).count()));
  // Found at the next tick (500 ms at most), started 500 ms later, plus the start itself.
  EXPECT_LT(restarted, 2500ms);
  EXPECT_GE(restarted, 450ms);
  ASSERT_TRUE(wait_until(
      [&] {
        auto loads = page_loads();
        return !loads.empty() && loads.back()["start"] == 2;
      },
      20s))
      << diagnostics();

  // And once more: every exit with 75 gets its own new child and supervisor.
  ASSERT_TRUE(ask_backend("/__exit75"));
  ASSERT_TRUE(wait_until([&] { return backend_starts().size() == 3; }, 5s)) << diagnostics();
}

TEST_F(ServerRole, ClosingStopsTheChildUnlessTheServiceRuns) {
  write_postgres();
  start_shell();
  ASSERT_TRUE(wait_until([&] { return !page_loads().empty(); }, 30s)) << diagnostics();
  const int child = backend_pids().at(0);
  ASSERT_TRUE(close_window());
  auto ended = shell_->wait_exit(15s);
  ASSERT_TRUE(ended) << diagnostics();
  EXPECT_TRUE(wait_until([&] { return !testing::process_exists(child); }, 5s))
      << "the child was stopped";
  auto log = log_messages(*inst_);
  for (const auto& line : log)
    EXPECT_FALSE(line.starts_with("Ventana cerrada")) << line;
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Ventana 'main' DESTRUIDA (sin pedido de cierre: WebView2 caído, cierre del "
                      "sistema operativo o fin de proceso)"),
            log.end());
}

// The close rule stops nothing while the service runs; the child still ends
// with the shell that started it (the shell lives on a moment after its window).
TEST_F(ServerRole, ClosingWhileTheServiceRunsStopsNothingAndTheChildEndsWithTheShell) {
  write_postgres();
  start_shell({{"TARVELO_E2E_END_DELAY_MS", "1500"}});
  ASSERT_TRUE(wait_until([&] { return !page_loads().empty(); }, 30s)) << diagnostics();
  const int child = backend_pids().at(0);
  testing::write_file(standin() / "sc.state", "RUNNING");
  ASSERT_TRUE(close_window());
  ASSERT_TRUE(shell_->wait_for_log("Ventana 'main' DESTRUIDA", 10s)) << diagnostics();
  EXPECT_TRUE(alive(child)) << "the close rule stopped the child";
  ASSERT_TRUE(shell_->wait_exit(15s)) << diagnostics();
  EXPECT_TRUE(wait_until([&] { return !alive(child); }, 5s)) << "the child outlived the shell";
  auto log = log_messages(*inst_);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Ventana cerrada: el servicio TarveloServidor queda corriendo. Las "
                      "terminales siguen operando."),
            log.end());
}

// The restart's service query is held a second; the window is closed while
// it waits, and the shell lives on a moment after its window, as it may.
TEST_F(ServerRole, AWindowClosedDuringARestartStopsTheChildThatTheRestartStarts) {
  write_postgres();
  start_shell({{"TARVELO_E2E_END_DELAY_MS", "1500"}});
  ASSERT_TRUE(wait_until([&] { return !page_loads().empty(); }, 30s)) << diagnostics();
  const std::size_t runs = testing::lines_of(standin() / "sc.exe.log").size();
  testing::write_file(standin() / "sc.delay_once", "1");
  ASSERT_TRUE(ask_backend("/__exit75"));
  ASSERT_TRUE(wait_until([&] { return testing::lines_of(standin() / "sc.exe.log").size() > runs; },
                         5s, 20ms))
      << diagnostics();
  ASSERT_TRUE(close_window());
  ASSERT_TRUE(shell_->wait_exit(15s)) << diagnostics();
  EXPECT_TRUE(wait_until([&] { return no_backend_left(); }, 3s)) << diagnostics();
  auto log = log_messages(*inst_);
  EXPECT_NE(std::find(log.begin(), log.end(), kStartAfterClose), log.end()) << diagnostics();
}

// A backend that is gone and not coming back takes the window off the
// point-of-sale page to the splash page, which says why.
TEST_F(ServerRole, ABackendGoneForGoodIsShownOnTheSplashPage) {
  write_postgres();
  struct Case {
    std::function<void(int child)> end;
    std::string shown;
    std::string logged;
  } cases[] = {
      {[](int) { ASSERT_TRUE(ask_backend("/__exit?code=3")); },
       "El servidor local se detuvo (código 3). Reiniciá Tarvelo.",
       "El proceso del backend terminó con código 3"},
      {[](int child) { ASSERT_TRUE(testing::kill_process(child)); },
       "El servidor local se detuvo (señal 9). Reiniciá Tarvelo.",
       "El proceso del backend terminó por la señal 9"},
      {[this](int) {
         testing::write_file(inst_->programdata() / "Tarvelo" / "postgres.json", "{");
         ASSERT_TRUE(ask_backend("/__exit75"));
       },
       "No se pudo iniciar Tarvelo. Configuración PostgreSQL inválida en ",
       "El proceso del backend terminó con código 75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::size_t loads = page_loads().size();
    start_shell();
    ASSERT_TRUE(wait_until([&] { return page_loads().size() > loads; }, 30s)) << diagnostics();
    c.end(backend_pids().back());
    auto shown =
        wait_for_state([&](const Json& s) { return field(s, "status").starts_with(c.shown); }, 15s);
    ASSERT_TRUE(shown) << diagnostics();
    EXPECT_TRUE(field(*shown, "href").starts_with("app://localhost/index.html?"))
        << field(*shown, "href");
    EXPECT_NE(field(*shown, "classes").find("error"), std::string::npos);
    EXPECT_EQ(field(*shown, "spinner"), "none");
    auto log = log_messages(*inst_);
    EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end()) << diagnostics();
    shell_.reset();
  }
}

TEST_F(ServerRole, MissingPostgresSettingsAreShownInRedWithoutTheSpinner) {
  start_shell();
  const std::string expected =
      "No se pudo iniciar Tarvelo. PostgreSQL no está configurado. Revisá la instalación o "
      "reinstalá Tarvelo como administrador.";
  auto shown = wait_for_state([&](const Json& s) { return field(s, "status") == expected; }, 20s);
  ASSERT_TRUE(shown) << diagnostics();
  const std::string classes = field(*shown, "classes");
  EXPECT_NE(classes.find("error"), std::string::npos) << classes;
  EXPECT_NE(classes.find("mal"), std::string::npos) << classes;
  EXPECT_EQ(field(*shown, "spinner"), "none");
  const std::string colour = field(*shown, "colour");
  std::smatch rgb;
  ASSERT_TRUE(std::regex_search(colour, rgb, std::regex(R"(rgb\((\d+), (\d+), (\d+)\))")))
      << colour;
  EXPECT_GT(std::stoi(rgb[1]), 180) << colour;
  EXPECT_LT(std::stoi(rgb[2]), 140) << colour;
  EXPECT_TRUE(backend_starts().empty());
  auto log = log_messages(*inst_);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Error de arranque recuperable: PostgreSQL no está configurado. Reinstalá "
                      "Tarvelo como administrador."),
            log.end());
}

// The same road in the program itself: its setup hook starts the backend in
// the server role, and its close rule stops the child.
class ProgramInServerRole : public ServerRole {
 protected:
  void SetUp() override {
    program_ = built_program();
    ServerRole::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    testing::write_file(inst_->app_data_dir() / "modo.json", R"({"modo": "servidor"})");
  }
};

TEST_F(ProgramInServerRole, StartsItsChildEntersTheBackendAndStopsItOnClose) {
  write_postgres();
  const auto launched = std::chrono::steady_clock::now();
  start_shell();
  ASSERT_TRUE(wait_until([&] { return !page_loads().empty(); }, 30s)) << diagnostics();
  RecordProperty("entered_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - launched)
                                      .count()));
  EXPECT_EQ(page_loads()[0]["href"], kBackendUrl);
  EXPECT_NE(read_file(data() / "backend.log").find("backend: escuchando en 127.0.0.1:3000"),
            std::string::npos);
  const std::string env = read_file(data() / "servidor.env");
  EXPECT_TRUE(env.starts_with("# Generado por Tarvelo.")) << env.substr(0, 80);
  const Json started = backend_starts().at(0);
  EXPECT_EQ(started["env"]["TARVELO_EDITION"], "hybrid");
  const int child = started["pid"].get<int>();

  ASSERT_TRUE(close_window());
  auto ended = shell_->wait_exit(15s);
  ASSERT_TRUE(ended) << diagnostics();
  EXPECT_EQ(ended->code, 0);
  EXPECT_TRUE(wait_until([&] { return !testing::process_exists(child); }, 5s))
      << "the child was stopped";
}

// Log-out ends the shell with SIGTERM, a task manager with SIGKILL: either
// way the child goes with it, and the next start finds port 3000 free.
TEST_F(ProgramInServerRole, TheChildEndsWithTheShellWhateverSignalEndsIt) {
  write_postgres();
  for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const std::size_t before = backend_starts().size();
    start_shell();
    ASSERT_TRUE(wait_until([&] { return page_loads().size() > before; }, 30s)) << diagnostics();
    const int child = backend_pids().back();
    ASSERT_EQ(::kill(shell_->pid(), sig), 0);
    auto ended = shell_->wait_exit(15s);
    ASSERT_TRUE(ended) << diagnostics();
    EXPECT_EQ(ended->signal, sig) << "ends as the signal asks";
    EXPECT_TRUE(wait_until([&] { return !alive(child); }, 5s)) << "the child outlived the shell";
    EXPECT_TRUE(wait_until([&] { return no_backend_left(); }, 5s)) << diagnostics();
    if (sig != SIGKILL) {
      auto log = log_messages(*inst_);
      EXPECT_NE(std::find(log.begin(), log.end(),
                          "Fin pedido por el sistema (señal " + std::to_string(sig) +
                              "): se aplica la regla de cierre."),
                log.end());
    }
    shell_.reset();
  }
}

}  // namespace
}  // namespace tarvelo::e2e
