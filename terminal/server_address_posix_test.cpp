// The tests that need port 3000, and so the lock that POSIX test programs share for it.
#include <gtest/gtest.h>

#include "os/net_test_support.h"
#include "tests/support/port3000_lock.h"
#include "terminal/server_address.h"
#include "terminal/server_address_test_support.h"

namespace tarvelo {
namespace {

using os::testing::LoopbackListener;
using server_address_testing::fake;
using server_address_testing::kHost;
using server_address_testing::kId;

// The default ports for real, on loopback: names resolve to 127.0.0.1 here.
TEST(ServerAddress, ProbeDefaultsTo443ForHttpsAnd3000Otherwise) {
  auto to_loopback = fake({{"caja", {"127.0.0.1"}}, {kHost, {"127.0.0.1"}}});
  // Binding 443 needs privileges that a test may not have.
  if (LoopbackListener https(16, 443); https.bound()) {
    EXPECT_TRUE(probe_server("https://" + kHost + "/h/" + kId + "/", to_loopback));
    EXPECT_TRUE(probe_server(" https://caja", to_loopback));
  }
  testing::Port3000Lock port;
  LoopbackListener local(16, 3000);
  ASSERT_TRUE(local.bound()) << "127.0.0.1:3000 is taken";
  EXPECT_TRUE(probe_server("caja", to_loopback));
  EXPECT_TRUE(probe_server("http://caja/ventas", to_loopback));
  EXPECT_TRUE(probe_server("http://127.0.0.1", to_loopback));
}

}  // namespace
}  // namespace tarvelo
