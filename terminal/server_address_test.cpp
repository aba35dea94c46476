#include "terminal/server_address.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/port3000_lock.h"
#include "tests/support/tcp_listener.h"
#include "terminal/server_address_test_support.h"

namespace tarvelo {
namespace {

using server_address_testing::fake;
using server_address_testing::kHost;
using server_address_testing::kId;
using testing::TcpListener;

// These failure texts are compared whole, so a change of wording or accent in the code under test
// must be repeated here.
constexpr const char* E1 = "Escribí la dirección del servidor.";
constexpr const char* E2 =
    "La dirección no es válida. Usá la IP o el nombre del servidor del local, o el enlace "
    "remoto de Tarvelo.";
constexpr const char* E3 = "La dirección no puede incluir credenciales, parámetros ni fragmentos.";
constexpr const char* E5 = "El enlace remoto de Tarvelo no tiene el formato esperado.";
constexpr const char* E6 =
    "El servidor del local debe usar HTTP, el puerto 3000 y no incluir una ruta.";
constexpr const char* E7 =
    "Por seguridad, una terminal sólo puede usar una dirección privada/local o el enlace "
    "remoto oficial de Tarvelo.";

// Each row gives an address as a user might type it and either its one canonical form or the
// reason for refusal. Which reason wins matters too: the remote link followed by "?a=1" expects
// the text about parameters, not the one about the link's format.
TEST(ServerAddress, Normalize) {
  struct Case {
    std::string input;
    std::string expected;  // the address, or the failure text
    bool ok;
  };
  const std::string link = "https://" + kHost + "/h/" + kId + "/";
  const std::vector<Case> cases = {
      {"  192.168.0.10 \t", "http://192.168.0.10:3000", true},
      {"192.168.0.10:3000/", "http://192.168.0.10:3000", true},
      {"HTTP://192.168.0.10", "http://192.168.0.10:3000", true},
      {"http://192.168.0.10:80", "http://192.168.0.10:3000", true},
      {"\u00a0\u3000192.168.0.10\u2029", "http://192.168.0.10:3000", true},
      {"http://0xC0.168.0.10", "http://192.168.0.10:3000", true},
      {"10.0.0.5", "http://10.0.0.5:3000", true},
      {"172.31.255.255", "http://172.31.255.255:3000", true},
      {"169.254.1.1", "http://169.254.1.1:3000", true},
      {"127.0.0.2", "http://127.0.0.2:3000", true},
      {"localhost", "http://localhost:3000", true},
      {"CAJA1", "http://caja1:3000", true},
      {"caja.local", "http://caja.local:3000", true},
      {"a.b.local", "http://a.b.local:3000", true},
      {"", E1, false},
      {" \n ", E1, false},
      {"http://", E2, false},
      {"192.168.0.10/a://b", E2, false},
      {"http://192.168.0.10/?", E3, false},
      {"http://192.168.0.10/#", E3, false},
      {"http://user@192.168.0.10", E3, false},
      {"http://:pw@192.168.0.10", E3, false},
      {"http://192.168.0.10:8080", E6, false},
      {"https://192.168.0.10", E6, false},
      {"ftp://192.168.0.10", E6, false},
      {"http://192.168.0.10/pos", E6, false},
      {"http://8.8.8.8", E7, false},
      {"172.32.0.1", E7, false},
      {"100.64.0.1", E7, false},
      {"0.0.0.0", E7, false},
      {"[::1]", E7, false},
      {"[fd00::1]", E7, false},
      {"caja.lan", E7, false},
      {"caja1.tienda.com", E7, false},
      {"caja_1", E7, false},
      {"-caja", E7, false},
      {"https://" + kHost + "/h/" + kId + "/", link, true},
      {"https://" + kHost + "/h/" + kId, link, true},
      {"https://" + kHost + "//h/0123456789ABCDEF0123456789ABCDEF//", link, true},
      {"https://" + kHost + ":443/h/" + kId, link, true},
      {"HTTPS://" + kHost + "/h/" + kId, link, true},
      {kHost + "/h/" + kId, E5, false},
      {"http://" + kHost + "/h/" + kId, E5, false},
      {"https://" + kHost + "/H/" + kId, E5, false},
      {"https://" + kHost + "/h/" + kId.substr(1), E5, false},
      {"https://" + kHost + "/h/" + kId + "0", E5, false},
      {"https://" + kHost + "/h/" + kId + "/x", E5, false},
      {"https://" + kHost + ":8443/h/" + kId, E5, false},
      {"https://" + kHost + "/h/%30123456789abcdef0123456789abcde", E5, false},
      {"https://" + kHost + "/h/" + kId + "?a=1", E3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = normalize_server_address(c.input);
    if (c.ok) {
      // ASSERT rather than EXPECT, because the next line dereferences the result; a failure here
      // leaves the test and the later rows do not run.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error(), c.expected);
    }
  }
}

TEST(ServerAddress, Predicates) {
  // Both ends of the ranges are covered: 172.16 to 172.31, fc00 to fdff for unique local IPv6, and
  // fe80 to febf for link-local.
  for (const char* ip : {"10.1.2.3", "127.0.0.1", "169.254.0.1", "172.16.0.1", "172.31.0.1",
                         "192.168.1.1", "fc00::1", "fdff::1", "::1", "fe80::1", "febf::1"}) {
    EXPECT_TRUE(is_private_or_local_ip(ip)) << ip;
  }
  for (const char* ip :
       {"0.0.0.0", "100.64.0.1", "255.255.255.255", "8.8.8.8", "172.15.0.1", "172.32.0.1",
        "::", "::ffff:10.0.0.1", "::10.0.0.1", "2001:db8::1", "fec0::1", "not-an-ip", ""}) {
    EXPECT_FALSE(is_private_or_local_ip(ip)) << ip;
  }
  for (const char* n : {"localhost", "caja1", "caja-2", "caja.local", "a.b.local", "CAJA.LOCAL"}) {
    EXPECT_TRUE(is_local_host_name(n)) << n;
  }
  // Empty labels, a trailing dot, a hyphen at either end, an underscore and a non-ASCII letter
  // each disqualify a name.
  for (const char* n : {"", ".local", "caja..local", "caja.lan", "-caja", "caja-", "caja_1",
                        "caja.", "a.local.", "cajá"}) {
    EXPECT_FALSE(is_local_host_name(n)) << n;
  }
  EXPECT_TRUE(is_official_remote_host(kHost));
  std::string upper = kHost;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char values
  // other than EOF.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(is_official_remote_host(upper));
  // The match covers the whole name: neither a trailing dot nor an extra leading letter is
  // tolerated.
  EXPECT_FALSE(is_official_remote_host(kHost + "."));
  EXPECT_FALSE(is_official_remote_host("x" + kHost));
}

TEST(ServerAddress, ResolveLocalServer) {
  // "vacia" is known but has no addresses, which is a different failure from a name missing from
  // the table, where the resolver itself returns an error.
  auto resolver = fake({
      {"localhost", {"::1", "127.0.0.1"}},
      {"caja.local", {"192.168.1.7", "192.168.1.8"}},
      {"mixta", {"192.168.1.7", "2001:db8::1"}},
      {"solo6", {"fd00::7"}},
      {"vacia", {}},
  });
  struct Case {
    std::string input, expected;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"http://localhost:3000", "http://127.0.0.1:3000", true},
      {"http://caja.local:3000", "http://192.168.1.7:3000", true},
      {"http://192.168.1.9:3000", "http://192.168.1.9:3000", true},
      {"https://" + kHost + "/h/" + kId + "/", "https://" + kHost + "/h/" + kId + "/", true},
      {"no es url", "La dirección normalizada del servidor es inválida.", false},
      {"http://desconocida:3000",
       "No se pudo resolver el nombre del servidor dentro de la red local.", false},
      {"http://vacia:3000", "El nombre del servidor no resolvió a ninguna dirección.", false},
      {"http://mixta:3000",
       "El nombre del servidor también resuelve a una dirección pública; no se guardó nada.",
       false},
      {"http://solo6:3000", "El nombre del servidor no tiene una dirección IPv4 local utilizable.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = resolve_local_server(c.input, resolver);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error(), c.expected);
    }
  }
}

TEST(ServerAddress, ProbeConnectsToTheAddressItNames) {
  TcpListener open;
  const std::string p = std::to_string(open.port());
  EXPECT_TRUE(probe_server("  127.0.0.1:" + p + "  "));
  EXPECT_TRUE(probe_server("http://127.0.0.1:" + p + "/pos"));
  EXPECT_TRUE(probe_server("http://http://127.0.0.1:" + p));
  // The listener is on the first address of the list, so this succeeds; the next check swaps the
  // order.
  EXPECT_TRUE(probe_server("caja:" + p, fake({{"caja", {"127.0.0.1", "127.0.0.9"}}})));
  // Only the first resolved address is tried.
  EXPECT_FALSE(probe_server("caja:" + p, fake({{"caja", {"127.0.0.9", "127.0.0.1"}}})));
  EXPECT_FALSE(probe_server("HTTPS://127.0.0.1:" + p));
  // 99999 is above 65535, the highest TCP port.
  EXPECT_FALSE(probe_server("127.0.0.1:99999"));
  EXPECT_FALSE(probe_server("127.0.0.1:x"));
  EXPECT_FALSE(probe_server("nadie:" + p, fake({})));
  EXPECT_FALSE(probe_server(""));
}

TEST(ServerAddress, ProbeDefaultPortsComeFromTheScheme) {
  std::vector<std::string> asked;
  // Records the host it is asked for and then fails, so the probe ends before any connection. The
  // list compared at the end shows that the host arrives without scheme or path, and once per
  // probe.
  auto recording =
      [&](std::string_view host) -> std::expected<std::vector<std::string>, std::string> {
    asked.emplace_back(host);
    return std::unexpected("refused");
  };
  EXPECT_FALSE(probe_server("https://" + kHost + "/h/" + kId + "/", recording));
  EXPECT_FALSE(probe_server("caja", recording));
  EXPECT_EQ(asked, (std::vector<std::string>{kHost, "caja"}));
}

TEST(ServerAddress, ProbeGivesUpAtItsBound) {
  TcpListener full("127.0.0.1", 0, 0);
  // The queue has to be full before the clock starts, so that the probe's connection attempt stays
  // pending instead of being accepted or refused.
  full.fill_backlog();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_server("127.0.0.1:" + std::to_string(full.port())));
  auto took = std::chrono::steady_clock::now() - start;
  // Well short of the system's own connect time-out (minutes).
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  // The lower bound proves that the probe really waited; this upper one leaves room for a slow
  // machine.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// The default ports for real, on loopback: names resolve to 127.0.0.1 here.
TEST(ServerAddress, ProbeDefaultsTo443ForHttpsAnd3000Otherwise) {
  auto to_loopback = fake({{"caja", {"127.0.0.1"}}, {kHost, {"127.0.0.1"}}});
  // Binding 443 needs privileges that a test may not have.
  if (TcpListener https("127.0.0.1", 443); https.listening()) {
    EXPECT_TRUE(probe_server("https://" + kHost + "/h/" + kId + "/", to_loopback));
    EXPECT_TRUE(probe_server(" https://caja", to_loopback));
  }
  // Declared before the listener, so it is destroyed after it: port 3000 is closed before another
  // test program can take the lock.
  testing::Port3000Lock port;
  TcpListener local("127.0.0.1", 3000);
  ASSERT_TRUE(local.listening()) << "127.0.0.1:3000 is taken";
  EXPECT_TRUE(probe_server("caja", to_loopback));
  EXPECT_TRUE(probe_server("http://caja/ventas", to_loopback));
  EXPECT_TRUE(probe_server("http://127.0.0.1", to_loopback));
}

}  // namespace
}  // namespace tarvelo
