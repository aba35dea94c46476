// The system's own sc.exe (Wine's under Wine) on a service of the tests' own:
// the ground the server's service query stands on.
#include <gtest/gtest.h>

#include "tests/windows/test_service.h"

namespace tarvelo::wintest {
namespace {

using namespace std::chrono_literals;

std::string shown(const ProgramRun& r) {
  return "exit " + (r.exit_code ? std::to_string(*r.exit_code) : std::string("none")) + ": [" +
         r.output + "]";
}

TEST(SystemServiceTool, CreatesStartsQueriesStopsAndDeletesATestService) {
  ASSERT_TRUE(fs::exists(own_dir() / L"TestService.exe"));
  std::string name;
  {
    TestService service;
    name = service.name();
    ASSERT_EQ(service.created().exit_code, 0) << shown(service.created());

    auto query = service.query();
    EXPECT_EQ(query.exit_code, 0) << shown(query);
    EXPECT_EQ(service_state(query.output), SERVICE_STOPPED) << shown(query);
    EXPECT_NE(query.output.find("SERVICE_NAME: " + name + "\r\n"), std::string::npos)
        << shown(query);

    auto start = service.start();
    EXPECT_EQ(start.exit_code, 0) << shown(start);
    ASSERT_TRUE(service.wait_for(SERVICE_RUNNING, 10s)) << shown(service.query());
    // The line the server reads, as sc prints it.
    EXPECT_NE(service.query().output.find("        STATE              : 4  RUNNING\r\n"),
              std::string::npos)
        << shown(service.query());

    auto stop = service.stop();
    EXPECT_EQ(stop.exit_code, 0) << shown(stop);
    EXPECT_TRUE(service.wait_for(SERVICE_STOPPED, 10s)) << shown(service.query());
  }
  auto gone = sc({"query", name});
  EXPECT_NE(gone.exit_code, 0) << "deleted at the end: " << shown(gone);
}

TEST(SystemServiceTool, AMissingServiceIsAFailureWithoutAState) {
  auto r = sc({"query", "TarveloNoSuchService" + std::to_string(GetCurrentProcessId())});
  ASSERT_TRUE(r.exit_code);
  // Windows prints "FAILED 1060" and exits with 1060; Wine prints nothing and exits with 1.
  const bool windows = *r.exit_code == 1060 && r.output.find("1060") != std::string::npos;
  const bool wine = *r.exit_code == 1 && r.output.empty();
  EXPECT_TRUE(windows || wine) << shown(r);
  EXPECT_FALSE(service_state(r.output));
}

}  // namespace
}  // namespace tarvelo::wintest
