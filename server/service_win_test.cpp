// The server's service query and start, and the backend start and close rule
// that follow them, against the system's own sc.exe (Wine's under Wine) and a
// real service: the tests' TestService.exe installed as TarveloServidor. This
// program has no sc.exe stand-in beside it, so the system's tool answers.
#include <windows.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "os/text.h"
#include "server/backend_start.h"
#include "server/service.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/sample_programs.h"
#include "tests/support/test_home.h"
#include "tests/windows/test_service.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;
using wintest::TestService;

const std::string kName(kServerServiceName);

// One service of that name per machine (per Wine prefix): the tests that make
// it take turns, and each begins without one.
class ServerServiceWin : public ::testing::Test {
 protected:
  void SetUp() override {
    turn_ = ::CreateMutexW(nullptr, FALSE, L"Local\\TarveloServidorTests");
    ASSERT_TRUE(turn_);
    const DWORD waited = ::WaitForSingleObject(turn_, 120000);
    ASSERT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) << waited;
    held_ = true;
    wintest::sc({"stop", kName});
    wintest::sc({"delete", kName});
  }
  void TearDown() override {
    if (held_)
      ::ReleaseMutex(turn_);
    if (turn_)
      ::CloseHandle(turn_);
  }

  static bool wait_for(const TestService& service, int state) {
    return service.wait_for(state, 10s);
  }

  HANDLE turn_ = nullptr;
  bool held_ = false;
};

TEST_F(ServerServiceWin, TheQueryAndTheStartFollowTheRealService) {
  EXPECT_EQ(query_server_service(), std::nullopt) << "no such service";
  TestService service(kName);
  ASSERT_EQ(service.created().exit_code, 0) << service.created().output;
  EXPECT_EQ(query_server_service(), ServiceState::Detenido);

  std::vector<std::chrono::milliseconds> pauses;
  EXPECT_TRUE(start_server_service([&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    std::this_thread::sleep_for(d);
  }));
  EXPECT_EQ(query_server_service(), ServiceState::Corriendo);
  EXPECT_LT(pauses.size(), 20u) << "running before the queries ran out";

  // A second start is refused by the tool: the service runs already.
  EXPECT_FALSE(start_server_service([](std::chrono::milliseconds) {}));

  service.stop();
  ASSERT_TRUE(wait_for(service, SERVICE_STOPPED));
  EXPECT_EQ(query_server_service(), ServiceState::Detenido);
}

TEST_F(ServerServiceWin, TheBackendStartUsesTheServiceAndTheCloseRuleLeavesItsChild) {
  StandinEnv home{Standins::chosen};
  write_file(home.tarvelo_programdata() / "postgres.json",
             R"({"user":"tarvelo","password":"p","database":"pos","port":5432})");
  BackendProcess backend;
  BackendStartSeams seams;
  int children_asked = 0;
  int probes = 0;
  seams.app_data_dir = [&]() -> std::expected<fs::path, std::string> {
    return home.appdata() / "com.tarvelo.app";
  };
  seams.resolve_resource = [&](const fs::path& p) -> std::expected<fs::path, std::string> {
    return home.root() / p;
  };
  seams.backend = &backend;
  seams.fixed_programdata_dir = home.absent_fixed_dir();
  seams.start_supervisor = [&] { ++children_asked; };
  seams.start_readiness = [&] { ++probes; };

  TestService service(kName);
  ASSERT_EQ(service.created().exit_code, 0) << service.created().output;
  ASSERT_THAT(start_backend_with(seams), IsOk());
  EXPECT_EQ(home.log(),
            (std::vector<std::string>{
                "entorno del servicio escrito en " +
                    os::path_to_utf8(home.appdata() / "com.tarvelo.app" / "data" / "servidor.env"),
                "El servicio TarveloServidor existe pero está detenido: se intenta arrancarlo.",
                "Servicio arrancado: se usa ese backend."}));
  EXPECT_EQ(wintest::service_state(service.query().output), SERVICE_RUNNING);

  ASSERT_THAT(start_backend_with(seams), IsOk());
  EXPECT_EQ(home.log().back(),
            "El servicio TarveloServidor ya está corriendo: se usa ese backend.");
  EXPECT_FALSE(backend.child);
  EXPECT_EQ(children_asked, 0);
  EXPECT_EQ(probes, 2);

  // While the service runs, closing the window leaves a child of the shell's running.
  backend.child = std::move(*os::launch(program_running_on()));
  std::vector<std::string> logged;
  CloseSeams close;
  close.log = [&](std::string_view line) { logged.emplace_back(line); };
  handle_window_event_with(backend, close, "main", platform::WindowEvent::Kind::CloseRequested);
  ASSERT_TRUE(backend.child);
  auto still = backend.child->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still) << "still running";
  EXPECT_EQ(logged, std::vector<std::string>{"Ventana cerrada: el servicio TarveloServidor queda "
                                             "corriendo. Las terminales siguen operando."});
  (void)backend.child->kill();
  (void)backend.child->wait();

  // Stopped, it stops the child with the window.
  service.stop();
  ASSERT_TRUE(wait_for(service, SERVICE_STOPPED));
  BackendProcess again;
  again.child = std::move(*os::launch(program_running_on()));
  const int pid = again.child->pid();
  handle_window_event_with(again, close, "main", platform::WindowEvent::Kind::CloseRequested);
  EXPECT_FALSE(again.child);
  EXPECT_FALSE(process_exists(pid));
}

}  // namespace
}  // namespace tarvelo
