#include "context/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/builtin_catalogue.h"

namespace tarvelo {
namespace {

const platform::Acl& tables() {
  static const platform::Acl acl = [] {
    auto built = build_permission_tables();
    EXPECT_TRUE(built.has_value()) << built.error();
    return built.value_or(platform::Acl{});
  }();
  return acl;
}

// The build setting, taken back out of the last pattern.
std::string remote_host() {
  std::string last = remote_patterns().back();
  return last.substr(std::string("https://").size(),
                     last.size() - std::string("https://").size() - std::string("/h/*").size());
}

bool own_only(std::string_view c) {
  return std::find(kOwnPageOnlyCommands.begin(), kOwnPageOnlyCommands.end(), c) !=
         kOwnPageOnlyCommands.end();
}

TEST(PermissionTablesTest, CountsAndShape) {
  const platform::Acl& acl = tables();
  EXPECT_TRUE(acl.has_app_manifest);
  EXPECT_TRUE(acl.denied.empty());
  EXPECT_EQ(acl.allowed.size(), 106u);

  const auto& shell = acl.manifests.at(std::string(platform::kAppManifestKey));
  EXPECT_EQ(shell.permissions.size(), 28u);
  EXPECT_FALSE(shell.has_default_set);
  EXPECT_TRUE(shell.permission_sets.empty());
  const auto& allow = shell.permissions.at("allow-guardar-modo");
  EXPECT_EQ(allow.allow, std::vector<std::string>{"guardar_modo"});
  EXPECT_TRUE(allow.deny.empty());
  const auto& deny = shell.permissions.at("deny-guardar-preferencia-pos-pantalla-completa");
  EXPECT_EQ(deny.deny, std::vector<std::string>{"guardar_preferencia_pos_pantalla_completa"});
  EXPECT_TRUE(deny.allow.empty());
  // The platform's ten manifests sit beside the shell's.
  EXPECT_EQ(acl.manifests.size(), 11u);

  auto platform_commands = platform::default_builtin_commands();
  EXPECT_EQ(platform_commands.size(), 92u);
  std::size_t nine = 0, one = 0;
  for (const auto& [command, grants] : acl.allowed) {
    SCOPED_TRACE(command);
    bool shell_command =
        std::find(kShellCommands.begin(), kShellCommands.end(), command) != kShellCommands.end();
    bool platform_command = std::find(platform_commands.begin(), platform_commands.end(),
                                      command) != platform_commands.end();
    EXPECT_TRUE(shell_command != platform_command);
    ASSERT_EQ(grants.size(), own_only(command) ? 1u : 9u);
    (grants.size() == 9 ? nine : one)++;
    EXPECT_EQ(grants[0].context, platform::Grant::Context::Local);
    for (std::size_t i = 0; i < grants.size(); ++i) {
      EXPECT_EQ(grants[i].window_labels, std::vector<std::string>{"main"});
      EXPECT_TRUE(grants[i].webview_labels.empty());
      if (i > 0) {
        EXPECT_EQ(grants[i].context, platform::Grant::Context::Remote);
        ASSERT_TRUE(grants[i].remote.has_value());
        EXPECT_EQ(grants[i].remote->text(), remote_patterns()[i - 1]);
      }
    }
  }
  EXPECT_EQ(nine, 103u);
  EXPECT_EQ(one, 3u);
  EXPECT_EQ(remote_patterns().front(), R"(http://:host(10\.[0-9]+\.[0-9]+\.[0-9]+):3000/*)");
}

// What a page at an address may call.
enum class May {
  Everything,  // all 106
  Shared,      // all but the three own-page commands
  Nothing,
};

struct AddressCase {
  std::string address;
  May may;
};

TEST(PermissionTablesTest, WhoMayCallWhatByAddress) {
  const std::string h = remote_host();
  std::string upper_h = h;
  std::transform(upper_h.begin(), upper_h.end(), upper_h.begin(), ::toupper);
  const std::string link = "/h/0123456789abcdef0123456789abcdef/";
  const AddressCase cases[] = {
      // Own pages.
      {"app://localhost/index.html", May::Everything},
      {"app://localhost/modo.html", May::Everything},
      {"app://localhost/conectando.html?s=http://192.168.1.20:3000", May::Everything},
      {"app://localhost/recuperar.html", May::Everything},
      {"app://localhost.evil/index.html", May::Nothing},
      {"app://localhost:1/index.html", May::Nothing},
      {"app://localhostx/index.html", May::Nothing},
      // A non-special scheme keeps the host's case, so this is another origin.
      {"app://LOCALHOST/index.html", May::Nothing},
      // The backend on this computer.
      {"http://localhost:3000/", May::Shared},
      {"http://localhost:3000/ventas/nueva?x=1#total", May::Shared},
      {"http://LOCALHOST:3000/", May::Shared},
      {"http://127.0.0.1:3000/", May::Shared},
      {"http://localhost:03000/", May::Shared},
      {"http://localhost/", May::Nothing},
      {"http://localhost:3001/", May::Nothing},
      // The shop's network.
      {"http://192.168.1.20:3000/", May::Shared},
      {"http://192.168.1.20:3000/cualquier/ruta", May::Shared},
      {"http://192.168.1.20:8080/", May::Nothing},
      {"https://192.168.1.20:3000/", May::Nothing},
      {"http://192.168.1.20/", May::Nothing},
      {"http://10.1.2.3:3000/", May::Shared},
      {"http://172.15.0.1:3000/", May::Nothing},
      {"http://172.16.0.1:3000/", May::Shared},
      {"http://172.31.255.255:3000/", May::Shared},
      {"http://172.32.0.1:3000/", May::Nothing},
      {"http://169.254.7.8:3000/", May::Shared},
      {"http://8.8.8.8:3000/", May::Nothing},
      {"http://caja1:3000/", May::Shared},
      {"http://caja-2:3000/", May::Shared},
      {"http://caja1.local:3000/", May::Shared},
      {"http://caja1.tienda.com:3000/", May::Nothing},
      {"http://a.b.local:3000/", May::Nothing},
      {"http://caja_1:3000/", May::Nothing},
      // The official remote link.
      {"https://" + h + link, May::Shared},
      {"https://" + h + "/h/", May::Shared},
      {"https://" + h + link + "?x=1#y", May::Shared},
      {"https://" + h + ":443" + link, May::Shared},
      {"https://" + upper_h + link, May::Shared},
      {"https://" + h + "/", May::Nothing},
      {"https://" + h + "/h", May::Nothing},
      {"https://" + h + "/x/h/abc", May::Nothing},
      {"https://" + h + "/H/abc", May::Nothing},
      {"http://" + h + link, May::Nothing},
      {"https://" + h + ":8443" + link, May::Nothing},
      {"https://evil." + h + link, May::Nothing},
      {"https://" + h + ".evil.com" + link, May::Nothing},
      // IPv6 is never admitted.
      {"http://[fd00::1]:3000/", May::Nothing},
      {"http://[::1]:3000/", May::Nothing},
      {"http://[::ffff:10.0.0.1]:3000/", May::Nothing},
      // Credentials before the host: the host is what counts.
      {"http://192.168.1.20:3000@evil.com/", May::Nothing},
      {"http://user:pw@evil.com:3000/", May::Nothing},
      {"http://192.168.1.20:3000@evil.com:3000/", May::Nothing},
      // Credentials do not change the origin of an admitted host.
      {"http://user:pw@caja1:3000/", May::Shared},
      // Hosts that only begin with an admitted one.
      {"http://10.0.0.1.evil.com:3000/", May::Nothing},
      {"http://caja1.local.evil:3000/", May::Nothing},
      {"http://localhost.evil.com:3000/", May::Nothing},
      {"http://localhost:3000.evil.com/", May::Nothing},
      // A trailing dot makes a different name: refused. An address keeps no
      // dot, since the parser reads "10.0.0.1." as 10.0.0.1.
      {"http://caja1.:3000/", May::Nothing},
      {"http://localhost.:3000/", May::Nothing},
      {"http://caja1.local.:3000/", May::Nothing},
      {"http://10.0.0.1.:3000/", May::Shared},
      // Other notations of an address are that address once parsed.
      {"http://%31%30.0.0.1:3000/", May::Shared},
      {"http://0x7f.1:3000/", May::Shared},
      {"http://3232235796:3000/", May::Shared},  // 192.168.1.20
      {"http://0xC0A80114:3000/", May::Shared},
      // A non-ASCII name becomes its ASCII form, one label of letters, digits and hyphens.
      {"http://caj\xC3\xA1:3000/", May::Shared},
      {"http://caj\xC3\xA1.local:3000/", May::Shared},
      {"http://caj\xC3\xA1.tienda.com:3000/", May::Nothing},
      // Other schemes and things that are no address.
      {"ws://localhost:3000/", May::Nothing},
      {"file:///etc/passwd", May::Nothing},
      {"about:blank", May::Nothing},
      {"data:text/html,hola", May::Nothing},
      {"blob:http://localhost:3000/0f0e", May::Nothing},
      {"", May::Nothing},
      {"localhost:3000", May::Nothing},
      {"http://", May::Nothing},
  };

  std::vector<std::string> commands;
  for (const auto& [c, g] : tables().allowed)
    commands.push_back(c);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    for (const std::string& command : commands) {
      bool expected = c.may == May::Everything || (c.may == May::Shared && !own_only(command));
      auto r = platform::check_permission(tables(), {command, "main", "main", c.address});
      ASSERT_EQ(r.has_value(), expected) << command;
      if (!r) {
        EXPECT_EQ(r.error(), "Command " + command + " not allowed by ACL");
      }
    }
  }
}

TEST(PermissionTablesTest, APatternTheStandardRejectsFailsTheBuild) {
  for (const char* bad : {"https://pos.example.com/:id/:id", "foo://bad%hostname/*"}) {
    SCOPED_TRACE(bad);
    std::vector<std::string> patterns = remote_patterns();
    patterns.push_back(bad);
    auto built = build_permission_tables(patterns);
    ASSERT_FALSE(built.has_value());
    EXPECT_NE(built.error().find(bad), std::string::npos) << built.error();
  }
  EXPECT_TRUE(build_permission_tables(remote_patterns()).has_value());
}

TEST(PermissionTablesTest, NamesWithoutAGrantAreRefusedEverywhere) {
  const char* pages[] = {"app://localhost/index.html", "http://localhost:3000/"};
  const char* names[] = {
      "guardar_Modo",           "guardar_modo ",      "restaurar_ultimo_respaldo",
      "empezar_con_base_vacia", "window:close",       "window:set_fullscreen",
      "window:set_position",    "app:hide",           "webview:print",
      "deny-guardar-modo",      "allow-guardar-modo",
  };
  for (const char* page : pages) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(page) + " " + name);
      auto r = platform::check_permission(tables(), {name, "main", "main", page});
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), std::string("Command ") + name + " not allowed by ACL");
    }
  }
}

TEST(PermissionTablesTest, OnlyTheMainWindowHoldsGrants) {
  for (const char* label : {"other", "Main", "main2", ""}) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(platform::check_permission(
                     tables(), {"leer_modo_actual", label, label, "app://localhost/index.html"})
                     .has_value());
  }
  EXPECT_TRUE(platform::check_permission(
                  tables(), {"probar_servidor", "main", "other", "app://localhost/conectando.html"})
                  .has_value());
}

}  // namespace
}  // namespace tarvelo
