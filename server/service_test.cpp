#include <gtest/gtest.h>

#include "server/service.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using S = ServiceState;

TEST(ServiceQuery, OutputDecidesTheState) {
  // Rows with two marks fix the precedence: RUNNING with 1060 gives nothing, START_PENDING with
  // RUNNING gives Corriendo. Non-empty text without a known word counts as Detenido, be it
  // STOP_PENDING, a denied access or invalid UTF-8.
  struct Case {
    std::string output;
    std::optional<S> expected;
  } cases[] = {
      {"", std::nullopt},
      {"[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n", std::nullopt},
      {"STATE : 4 RUNNING\r\n error 1060", std::nullopt},
      {"        STATE              : 4  RUNNING\r\n", S::Corriendo},
      {"state : 4 running", S::Corriendo},
      {"ESTADO : 4  EN EJECUCIÓN", S::Corriendo},
      {"estado : 4 en ejecución", S::Corriendo},
      {"STATE : 2  START_PENDING", S::Arrancando},
      {"ESTADO : 2  INICIO PENDIENTE", S::Arrancando},
      {"STATE : 2 START_PENDING (RUNNING soon)", S::Corriendo},
      {"STATE : 1  STOPPED", S::Detenido},
      {"STATE : 3  STOP_PENDING", S::Detenido},
      {"STATE : 7  PAUSED", S::Detenido},
      {"[SC] OpenSCManager FAILED 5:\r\n\r\nAccess is denied.", S::Detenido},
      {"\xFF\xFE garbage", S::Detenido},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parse_service_query(c.output), c.expected);
  }
  EXPECT_EQ(service_state_text(S::Corriendo), "corriendo");
  EXPECT_EQ(service_state_text(S::Arrancando), "arrancando");
  EXPECT_EQ(service_state_text(S::Detenido), "detenido");
}

TEST(ServiceQuery, AsksTheToolEveryTime) {
  StandinEnv home{Standins::all};
  EXPECT_EQ(query_server_service(), std::nullopt);  // the stand-in's default: no service
  struct Case {
    const char* state;
    std::optional<S> expected;
  } cases[] = {{"RUNNING", S::Corriendo},        {"EN_EJECUCION", S::Corriendo},
               {"START_PENDING", S::Arrancando}, {"PENDIENTE", S::Arrancando},
               {"STOPPED", S::Detenido},         {"DETENIDO", S::Detenido},
               {"DENIED", S::Detenido},          {"EMPTY", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    write_file(home.standin_log() / "sc.state", c.state);
    EXPECT_EQ(query_server_service(), c.expected);
  }
  // One query before the loop and one for each of the eight states make nine, so no answer was
  // reused.
  EXPECT_EQ(home.runs("sc.exe").size(), 9u);
  EXPECT_EQ(home.runs("sc.exe").front(), "query TarveloServidor");
}

// Records each pause with the number of tool runs made before it.
struct PauseLog {
  const StandinEnv& home;
  std::vector<std::pair<long long, std::size_t>> pauses;
  Sleeper sleeper() {
    // The lambda holds this, so the PauseLog must outlive the sleeper it hands out.
    return [this](std::chrono::milliseconds d) {
      pauses.emplace_back(d.count(), home.runs("sc.exe").size());
    };
  }
};

TEST(ServiceStart, RefusedStartsAnswerFalseAtOnce) {
  StandinEnv home{Standins::all};
  write_file(home.standin_log() / "sc.state", "STOPPED");
  PauseLog log{home, {}};
  EXPECT_FALSE(start_server_service(log.sleeper()));
  // A refusal ends the call after a single run, before any pause or query.
  EXPECT_EQ(home.runs("sc.exe"), std::vector<std::string>{"start TarveloServidor"});
  EXPECT_TRUE(log.pauses.empty());
}

TEST(ServiceStart, AcceptedStartWaitsForRunningAtMostTwentyQueries) {
  StandinEnv home{Standins::all};
  // The state stays STOPPED even though the start is accepted, which makes the queries run out.
  write_file(home.standin_log() / "sc.state", "STOPPED");
  write_file(home.standin_log() / "sc.start", "accept");
  PauseLog never{home, {}};
  EXPECT_TRUE(start_server_service(never.sleeper()));
  auto runs = home.runs("sc.exe");
  ASSERT_EQ(runs.size(), 21u);
  EXPECT_EQ(runs[0], "start TarveloServidor");
  EXPECT_EQ(runs[20], "query TarveloServidor");
  ASSERT_EQ(never.pauses.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(never.pauses[i].first, 500);
    // The start is already recorded at the first pause: pause 0 sees 1 run, pause 19 sees 20, and
    // the last query brings the total to 21.
    EXPECT_EQ(never.pauses[i].second, i + 1) << "each query follows its pause";
  }

  // Runs add up in this file; left in place, the 21 earlier ones would precede the two expected
  // below.
  fs::remove(home.standin_log() / "sc.exe.log");
  write_file(home.standin_log() / "sc.start", "run");
  PauseLog soon{home, {}};
  EXPECT_TRUE(start_server_service(soon.sleeper()));
  EXPECT_EQ(home.runs("sc.exe"),
            (std::vector<std::string>{"start TarveloServidor", "query TarveloServidor"}));
  EXPECT_EQ(soon.pauses.size(), 1u);
}

}  // namespace
}  // namespace tarvelo
