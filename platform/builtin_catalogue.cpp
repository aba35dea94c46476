#include "platform/builtin_catalogue.h"

#include <algorithm>

namespace platform {
namespace {

struct Group {
  std::string_view key;  // also the prefix of its command names
  std::string_view description;
  std::vector<std::string_view> defaults;
  std::vector<std::string_view> others;  // known but granted to no page by default
};

// The order of the base manifest's default set.
const std::vector<Group>& groups() {
  static const std::vector<Group> kGroups = {
      {"path",
       "Default permissions of the paths group",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {}},
      {"event",
       "Default permissions of the events group",
       {"emit", "emit_to", "listen", "unlisten"},
       {}},
      {"window",
       "Default permissions of the windows group",
       {"get_all_windows",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "title",
        "theme",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "available_monitors",
        "cursor_position",
        "activity_name",
        "scene_identifier",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "internal_toggle_maximize"},
       {"create",
        "close",
        "destroy",
        "minimize",
        "unminimize",
        "maximize",
        "unmaximize",
        "toggle_maximize",
        "show",
        "hide",
        "set_focus",
        "set_fullscreen",
        "set_title",
        "set_size",
        "set_min_size",
        "set_max_size",
        "set_position",
        "center",
        "set_resizable",
        "set_decorations",
        "set_always_on_top",
        "set_enabled",
        "set_theme",
        "set_icon",
        "start_dragging",
        "request_user_attention"}},
      {"webview",
       "Default permissions of the web views group",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
        "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
        "reparent", "print", "clear_all_browsing_data"}},
      {"app",
       "Default permissions of the application group",
       {"name", "version", "identifier", "bundle_type", "platform_version",
        "supports_multiple_windows", "register_listener", "remove_listener"},
       {"show", "hide", "set_theme", "default_window_icon", "fetch_data_store_identifiers",
        "remove_data_store"}},
      {"image",
       "Default permissions of the images group",
       {"new", "from_bytes", "from_path", "rgba", "size"},
       {}},
      {"resources", "Default permissions of the resources group", {"close"}, {}},
      {"menu",
       "Default permissions of the menus group",
       {"new",
        "create_default",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "set_as_app_menu",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "is_checked",
        "set_checked",
        "set_accelerator",
        "set_icon"},
       {}},
      {"tray",
       "Default permissions of the tray group",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_template",
        "set_show_menu_on_left_click"},
       {}},
  };
  return kGroups;
}

std::string full_name(const Group& g, std::string_view command) {
  return std::string(g.key) + ":" + std::string(command);
}

}  // namespace

std::map<std::string, Manifest> builtin_manifests() {
  std::map<std::string, Manifest> out;
  Manifest base;
  base.has_default_set = true;
  base.default_set_description = "Default permissions of the platform";
  for (const Group& g : groups()) {
    Manifest m;
    m.has_default_set = true;
    m.default_set_description = std::string(g.description);
    for (std::string_view c : g.defaults) {
      add_command_permissions(m, full_name(g, c));
      m.default_permissions.push_back(allow_permission(full_name(g, c)));
    }
    for (std::string_view c : g.others)
      add_command_permissions(m, full_name(g, c));
    base.default_permissions.push_back(std::string(g.key) + ":" + std::string(kDefaultSetName));
    out.emplace(std::string(g.key), std::move(m));
  }
  out.emplace(std::string(kBuiltinManifestKey), std::move(base));
  return out;
}

std::vector<std::string> default_builtin_commands() {
  std::vector<std::string> out;
  for (const Group& g : groups()) {
    for (std::string_view c : g.defaults)
      out.push_back(full_name(g, c));
  }
  return out;
}

std::vector<std::string> all_builtin_commands() {
  std::vector<std::string> out = default_builtin_commands();
  for (const Group& g : groups()) {
    for (std::string_view c : g.others)
      out.push_back(full_name(g, c));
  }
  out.emplace_back(kChannelFetchCommand);
  return out;
}

bool is_builtin_command(std::string_view command) {
  if (command == kChannelFetchCommand)
    return true;
  std::size_t colon = command.find(':');
  if (colon == std::string_view::npos)
    return false;
  std::string_view prefix = command.substr(0, colon);
  return std::any_of(groups().begin(), groups().end(),
                     [&](const Group& g) { return g.key == prefix; });
}

}  // namespace platform
