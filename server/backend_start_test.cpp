#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/system.h"
#include "os/text.h"
#include "server/backend_start.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/port3000_lock.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::HasError;
using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

TEST(VerbatimPrefix, OnlyTheLeadingFourCharactersGo) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\\\\?\\C:\\Tarvelo\\node.exe", "C:\\Tarvelo\\node.exe"},
      {"\\\\?\\UNC\\srv\\share", "UNC\\srv\\share"},
      {"C:\\\\?\\x", "C:\\\\?\\x"},
      {"/opt/tarvelo/node.exe", "/opt/tarvelo/node.exe"},
      {"\\\\?", "\\\\?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_verbatim_prefix(c.in).string(), c.out);
  }
}

// A backend start against the stand-ins, with a recorded thread start.
class BackendStart : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(home_.tarvelo_programdata() / "postgres.json",
               R"({"user":"tarvelo","password":"p@ss word","database":"pos","port":5432})");
    seams_.app_data_dir = [this]() -> std::expected<fs::path, std::string> {
      return home_.appdata() / "com.tarvelo.app";
    };
    seams_.resolve_resource = [this](const fs::path& p) -> std::expected<fs::path, std::string> {
      if (p == fs::path("node-portable/node.exe"))
        return runtime_;
      return resources_ / p;
    };
    seams_.backend = &backend_;
    seams_.fixed_programdata_dir = home_.absent_fixed_dir();
    seams_.start_supervisor = [this] { ++supervisors_; };
    seams_.start_readiness = [this] { ++probes_; };
  }
  void TearDown() override {
    std::lock_guard lock(backend_.mutex);
    if (backend_.child) {
      (void)backend_.child->kill();
      (void)backend_.child->wait();
    }
  }

  fs::path data() const { return home_.appdata() / "com.tarvelo.app" / "data"; }
  bool has_log_line(std::string_view text) const {
    for (const auto& line : home_.log())
      if (line == text)
        return true;
    return false;
  }
  std::vector<nlohmann::json> backend_starts() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines_of(home_.standin_log() / "backend.jsonl"))
      out.push_back(nlohmann::json::parse(line));
    return out;
  }

  bool wait_until_started(std::size_t n) const {
    for (int i = 0; i < 200; ++i) {
      if (backend_starts().size() >= n)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  static bool wait_for_text(const fs::path& file, std::string_view text) {
    for (int i = 0; i < 200; ++i) {
      if (read_file(file).find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  StandinEnv home_{Standins::all};
  fs::path resources_ = os::path_from_utf8(TARVELO_SOURCE_DIR) / "tools" / "standins";
  // On Windows the stand-in backend is a program of its own, built with the tests.
  fs::path runtime_ = TestHome::standin("node-portable/node.exe");
  BackendProcess backend_;
  BackendStartSeams seams_;
  int supervisors_ = 0;
  int probes_ = 0;
};

TEST_F(BackendStart, InvalidSettingsStopBeforeAnyFileButTheFolders) {
  write_file(home_.tarvelo_programdata() / "postgres.json", R"({"user":"u"})");
  auto r = start_backend_with(seams_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Configuración PostgreSQL inválida en ")) << r.error();
  EXPECT_TRUE(fs::is_directory(data() / "uploads"));
  EXPECT_TRUE(fs::is_directory(data() / "private-uploads"));
  EXPECT_FALSE(fs::exists(home_.appdata() / "com.tarvelo.app" / "secrets.json"));
  EXPECT_FALSE(fs::exists(data() / "servidor.env"));
  EXPECT_FALSE(fs::exists(data() / "backend.log"));
  EXPECT_EQ(probes_, 0);
  EXPECT_TRUE(home_.runs("sc.exe").empty());
}

TEST_F(BackendStart, FailuresBeforeTheChildCarryTheirPrefix) {
  seams_.app_data_dir = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("No se pudo resolver el directorio de datos de la app: x"));
  };
  EXPECT_THAT(start_backend_with(seams_),
              HasError("No se pudo resolver el directorio de datos de la app: x"));
  SetUp();
  seams_.resolve_resource = [](const fs::path& p) -> std::expected<fs::path, std::string> {
    return std::unexpected("sin " + p.string());
  };
  EXPECT_THAT(start_backend_with(seams_),
              HasError("No se encontró node.exe empaquetado: sin node-portable/node.exe"));
  SetUp();
  seams_.resolve_resource = [this](const fs::path& p) -> std::expected<fs::path, std::string> {
    if (p == fs::path("node-portable/node.exe"))
      return runtime_;
    return std::unexpected(std::string("fuera"));
  };
  EXPECT_THAT(start_backend_with(seams_), HasError("No se encontró el backend empaquetado: fuera"));
}

TEST_F(BackendStart, ARunningServiceIsUsedWithoutAChild) {
  write_file(home_.standin_log() / "sc.state", "RUNNING");
  write_file(data() / "backend.log", "viejo");
  auto r = start_backend_with(seams_);
  ASSERT_THAT(r, IsOk());
  EXPECT_FALSE(backend_.child);
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(supervisors_, 0);
  EXPECT_EQ(read_file(data() / "backend.log"), "");
  const std::string env = read_file(data() / "servidor.env");
  EXPECT_NE(env.find("\nDATABASE_URL=postgresql://tarvelo:p%40ss%20word@127.0.0.1:5432/pos?"),
            std::string::npos);
  EXPECT_TRUE(has_log_line("El servicio TarveloServidor ya está corriendo: se usa ese backend."));
  EXPECT_EQ(home_.runs("sc.exe"), std::vector<std::string>{"query TarveloServidor"});
}

TEST_F(BackendStart, AStartedServiceIsUsedToo) {
  write_file(home_.standin_log() / "sc.state", "STOPPED");
  write_file(home_.standin_log() / "sc.start", "run");
  ASSERT_TRUE(start_backend_with(seams_));
  EXPECT_FALSE(backend_.child);
  EXPECT_EQ(probes_, 1);
  EXPECT_TRUE(has_log_line(
      "El servicio TarveloServidor existe pero está detenido: se intenta arrancarlo."));
  EXPECT_TRUE(has_log_line("Servicio arrancado: se usa ese backend."));
}

TEST_F(BackendStart, ABackendAlreadyListeningIsUsed) {
  Port3000Lock port;
  std::optional<testing::TcpListener> backend(std::in_place, "127.0.0.1", 3000);
  ASSERT_TRUE(backend->listening()) << "127.0.0.1:3000 is taken";
  auto r = start_backend_with(seams_);
  backend.reset();
  ASSERT_THAT(r, IsOk());
  EXPECT_FALSE(backend_.child);
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(supervisors_, 0);
  EXPECT_TRUE(has_log_line(
      "El servicio TarveloServidor no existe: la app levanta su propio backend. Reinstalar "
      "Tarvelo crea el servicio y el servidor pasa a arrancar solo."));
  EXPECT_TRUE(
      has_log_line("Ya hay un backend escuchando en 3000: se usa ese y no se levanta otro."));
  EXPECT_TRUE(backend_starts().empty());
}

TEST_F(BackendStart, TheChildGetsTheEnvironmentTheShellDoesNot) {
  Port3000Lock port;
  write_file(home_.standin_log() / "sc.state", "STOPPED");  // and the start is refused
  write_file(home_.standin_log() / "backend.json", R"({"delay_ms": 60000})");
  auto r = start_backend_with(seams_);
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(has_log_line(
      "No se pudo arrancar el servicio. Se levanta el backend de la app (modo degradado: si se "
      "cierra la ventana, las terminales dejan de operar)."));
  EXPECT_EQ(supervisors_, 1);
  EXPECT_EQ(probes_, 1);
  ASSERT_TRUE(backend_.child);
  ASSERT_TRUE(wait_until_started(1));
  auto started = backend_starts()[0];
  EXPECT_EQ(started["argv"],
            nlohmann::json::array({os::path_to_utf8(resources_ / "app/backend/dist/main.js")}));
  EXPECT_EQ(started["cwd"], os::path_to_utf8(data()));
  auto& env = started["env"];
  EXPECT_EQ(env["PORT"], "3000");
  EXPECT_EQ(env["TARVELO_DATA_DIR"], os::path_to_utf8(data()));
  EXPECT_EQ(env["JWT_SECRET"].get<std::string>().size(), 96u);
  EXPECT_EQ(env["HYBRID_PUBLIC_BASE_URL"], "https://" + std::string(kRemoteLinkHost));
  EXPECT_EQ(env["APPDATA"], os::path_to_utf8(home_.appdata())) << "on top of the shell's own";
  EXPECT_FALSE(os::get_env("JWT_SECRET"));
  EXPECT_FALSE(os::get_env("DATABASE_URL"));
  // Both streams land in backend.log.
  ASSERT_TRUE(wait_for_text(data() / "backend.log", "registro de errores"));
  EXPECT_NE(read_file(data() / "backend.log").find("backend: inicio 1"), std::string::npos);

  // Still not listening: a second start starts another child and lets the first go.
  const int first = backend_.child->pid();
  ASSERT_TRUE(start_backend_with(seams_));
  ASSERT_TRUE(backend_.child);
  EXPECT_NE(backend_.child->pid(), first);
  EXPECT_TRUE(testing::process_exists(first)) << "released, not stopped";
  testing::kill_process(first);
  // Its end is still collected: no zombie stays behind (a zombie answers kill).
  bool reaped = false;
  for (int i = 0; i < 100 && !reaped; ++i) {
    reaped = !testing::process_exists(first);
    if (!reaped)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(reaped) << "the released child was never waited for";
  EXPECT_EQ(supervisors_, 2);
}

TEST_F(BackendStart, AChildLetGoStillWritingAppendsToTheEmptiedLog) {
  Port3000Lock port;
  write_file(home_.standin_log() / "backend.json", R"({"delay_ms": 60000, "chatter_ms": 20})");
  const fs::path log = data() / "backend.log";
  ASSERT_TRUE(start_backend_with(seams_));
  const int first = backend_.child->pid();
  ASSERT_TRUE(wait_for_text(log, "sigo vivo 1.20"));
  ASSERT_TRUE(start_backend_with(seams_));
  // Both children write on: the first one's lines land after the second's, not
  // at the offset where it had left off.
  ASSERT_TRUE(wait_for_text(log, "sigo vivo 2.5"));
  testing::kill_process(first);
  const std::string text = read_file(log);
  EXPECT_EQ(text.find('\0'), std::string::npos) << "a hole at the head of the new log";
  EXPECT_TRUE(text.starts_with("backend: ")) << text.substr(0, 40);
  EXPECT_EQ(text.find("sigo vivo 1.1\n"), std::string::npos) << "the old log was emptied";
}

TEST_F(BackendStart, AStartThatLandsAfterTheCloseRuleStopsItsChildAndStoresNothing) {
  Port3000Lock port;
  for (auto service : {std::optional<ServiceState>(), std::optional(ServiceState::Corriendo)}) {
    SCOPED_TRACE(service ? "servicio corriendo" : "sin servicio");
    BackendProcess backend;
    seams_.backend = &backend;
    CloseSeams close;
    close.query = [service] { return service; };
    close.log = [](std::string_view) {};
    handle_window_event_with(backend, close, "main", platform::WindowEvent::Kind::CloseRequested);

    ASSERT_TRUE(start_backend_with(seams_));
    EXPECT_FALSE(backend.child);
    EXPECT_EQ(supervisors_ + probes_, 0);
    EXPECT_TRUE(has_log_line(
        "La ventana se cerró mientras se reiniciaba el backend: se detiene el proceso nuevo."));
    for (const auto& started : backend_starts())
      EXPECT_FALSE(testing::process_exists(started["pid"].get<int>())) << "stopped and reaped";
  }
}

TEST_F(BackendStart, ARuntimeThatIsNoFileEndsTheStartAfterTheFiles) {
  Port3000Lock port;
  runtime_ = home_.root() / "no-node.exe";
  write_file(data() / "backend.log", "viejo");
  auto r = start_backend_with(seams_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("No se pudo iniciar el proceso del backend: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string("No se pudo iniciar el proceso del backend: ").size());
  EXPECT_TRUE(fs::exists(data() / "servidor.env"));
  EXPECT_EQ(read_file(data() / "backend.log"), "");
  EXPECT_EQ(probes_, 0);
  EXPECT_FALSE(backend_.child);
}

}  // namespace
}  // namespace tarvelo
