#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "os/net.h"
#include "tests/support/tcp_listener.h"

namespace {

using tarvelo::testing::closed_port;
using tarvelo::testing::TcpListener;

TEST(Net, ConnectsToListenersAndNotToClosedPorts) {
  TcpListener l("127.0.0.1", 0, 8);
  EXPECT_TRUE(os::tcp_connect("127.0.0.1", l.port()));
  EXPECT_TRUE(os::tcp_connect_timeout("127.0.0.1", l.port(), std::chrono::seconds(2)));
  auto closed = closed_port();
  EXPECT_FALSE(os::tcp_connect("127.0.0.1", closed));
  EXPECT_FALSE(os::tcp_connect_timeout("127.0.0.1", closed, std::chrono::seconds(2)));
  EXPECT_FALSE(os::tcp_connect("not an address", l.port()));
  EXPECT_FALSE(os::tcp_connect_timeout("", l.port(), std::chrono::seconds(1)));
}

TEST(Net, TimeoutBoundsAConnectThatNeverCompletes) {
  TcpListener l("127.0.0.1", 0, 0);
  l.fill_backlog();
  auto start = std::chrono::steady_clock::now();
  bool ok = os::tcp_connect_timeout("127.0.0.1", l.port(), std::chrono::milliseconds(300));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(ok);
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(Net, ResolvesLiteralsAndLocalhost) {
  auto lit = os::resolve_host("127.0.0.1", 3000);
  ASSERT_TRUE(lit) << lit.error();
  EXPECT_EQ(*lit, std::vector<std::string>{"127.0.0.1"});
  auto v6 = os::resolve_host("::1", 3000);
  ASSERT_TRUE(v6) << v6.error();
  EXPECT_EQ(*v6, std::vector<std::string>{"::1"});
  // Windows reads an empty name as this computer's own addresses.
  EXPECT_FALSE(os::resolve_host("", 3000));
  auto local = os::resolve_host("localhost", 3000);
  ASSERT_TRUE(local) << local.error();
  EXPECT_TRUE(std::ranges::count(*local, "127.0.0.1") + std::ranges::count(*local, "::1") > 0);
}

TEST(Net, ReadsAddressLiteralsAsTheSystemDoes) {
  EXPECT_EQ(os::parse_ipv4("192.168.1.50"), (std::array<std::uint8_t, 4>{192, 168, 1, 50}));
  EXPECT_EQ(os::parse_ipv6("::1").value()[15], 1);
  EXPECT_EQ(os::parse_ipv6("fe80::1").value()[0], 0xfe);
  for (const char* text : {"", "1.2.3", "1.2.3.256", "01.2.3.4", " 1.2.3.4", "::1", "localhost"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(os::parse_ipv4(text));
  }
  for (const char* text : {"", "1.2.3.4", "[::1]", ":::1", "fe80::1%eth0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(os::parse_ipv6(text));
  }
}

}  // namespace
