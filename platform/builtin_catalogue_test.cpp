#include "platform/builtin_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace platform {
namespace {

TEST(BuiltinCatalogueTest, ManifestsDescribeEveryCommandAndTheDefaultSet) {
  auto manifests = builtin_manifests();
  ASSERT_TRUE(manifests.contains(std::string(kBuiltinManifestKey)));
  const Manifest& base = manifests.at(std::string(kBuiltinManifestKey));
  EXPECT_TRUE(base.permissions.empty());
  EXPECT_EQ(base.default_permissions,
            (std::vector<std::string>{"path:default", "event:default", "window:default",
                                      "webview:default", "app:default", "image:default",
                                      "resources:default", "menu:default", "tray:default"}));

  const std::map<std::string, std::size_t> per_group = {
      {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},  {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  auto defaults = default_builtin_commands();
  EXPECT_EQ(defaults.size(), 92u);
  EXPECT_EQ(std::set<std::string>(defaults.begin(), defaults.end()).size(), 92u);
  std::map<std::string, std::size_t> counted;
  for (const std::string& c : defaults) {
    std::string group = c.substr(0, c.find(':'));
    ++counted[group];
    // Each default command has its allow permission in the group's default set.
    const Manifest& m = manifests.at(group);
    std::string allow = allow_permission(c);
    std::string deny = deny_permission(c);
    ASSERT_TRUE(m.permissions.contains(allow)) << c;
    EXPECT_EQ(m.permissions.at(allow).allow, std::vector<std::string>{c});
    EXPECT_EQ(m.permissions.at(deny).deny, std::vector<std::string>{c});
    EXPECT_NE(std::find(m.default_permissions.begin(), m.default_permissions.end(), allow),
              m.default_permissions.end());
  }
  EXPECT_EQ(counted, per_group);
  for (const auto& [group, n] : per_group) {
    EXPECT_EQ(manifests.at(group).default_permissions.size(), n) << group;
  }

  // Nothing that changes a window, the application or a web view is in the set.
  std::set<std::string> set(defaults.begin(), defaults.end());
  for (const char* forbidden :
       {"window:set_fullscreen", "window:close", "window:minimize", "window:maximize",
        "window:set_position", "window:set_size", "window:show", "window:hide", "window:set_focus",
        "window:set_title", "window:create", "window:destroy", "webview:create_webview",
        "webview:print", "webview:clear_all_browsing_data", "app:show", "app:hide", "app:set_theme",
        "app:default_window_icon"}) {
    SCOPED_TRACE(forbidden);
    EXPECT_FALSE(set.contains(forbidden));
    EXPECT_TRUE(is_builtin_command(forbidden));
  }
  EXPECT_EQ(allow_permission("window:is_fullscreen"), "allow-is-fullscreen");
  EXPECT_EQ(deny_permission("save_mode"), "deny-save-mode");
  EXPECT_TRUE(is_builtin_command(kChannelFetchCommand));
  EXPECT_FALSE(is_builtin_command("save_mode"));
  EXPECT_FALSE(is_builtin_command("other:name"));
}

}  // namespace
}  // namespace platform
