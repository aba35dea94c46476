// The platform's built-in commands ("group:name"), which pages reach through
// the bridge like the application's own once the permission check admits them.
//
// Supported here: the application group, the events group (listeners and
// delivery), the paths group, the windows group's state queries and the
// maximise toggle, and the list of web views. Commands this backend cannot
// offer (images, menus, tray, monitors, sizes and positions, cursor, theme,
// mobile-only queries, developer tools, resources, channel fetch, and every
// built-in outside the default set) answer kUnsupportedPrefix + name +
// kUnsupportedSuffix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

inline constexpr std::string_view kPlatformVersion = "0.1.0";

inline constexpr std::string_view kUnsupportedPrefix = "command ";
inline constexpr std::string_view kUnsupportedSuffix = " is not supported by this platform backend";

// Events reach a page as a DOM event of this type on `window`, whose detail is
// {event, id, handler, payload}: `id` the listener's id from "event:listen",
// `handler` what the page passed with it.
inline constexpr std::string_view kEventDomType = "nativebridge-event";

// A page may keep at most this many listeners per window; more is an error
// rather than unbounded growth.
inline constexpr std::size_t kMaxListenersPerWindow = 4096;
// An event's payload as JSON text. Every listener gets its own copy, so this
// times the listeners is what one emit may cost a page.
inline constexpr std::size_t kMaxEventPayloadBytes = std::size_t{64} << 10;

// Listeners that the document shown in each window registered. One registry
// serves the whole process; tests give their own.
struct ListenerRegistry {
  struct Entry {
    std::uint64_t id = 0;
    bool app_event = false;  // "app:register_listener" rather than "event:listen"
    std::string event;
    std::string window_label;
    std::uint64_t handler = 0;
  };
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::vector<Entry> entries;
};
ListenerRegistry& process_listeners();
// A window's listeners belong to the document that registered them: the
// backend drops them when another document takes its place.
void drop_window_listeners(ListenerRegistry& registry, std::string_view window_label);

// What a built-in command sees of one window. run_builtin fills it from a
// Window; tests fill it by hand.
struct BuiltinWindow {
  std::string label;
  std::function<Result<bool>()> is_fullscreen;
  std::function<Result<bool>()> is_minimized;
  std::function<Result<bool>()> is_maximized;
  std::function<Result<bool>()> is_focused;
  std::function<Result<bool>()> is_visible;
  std::function<Result<std::string>()> title;
  std::function<Result<void>()> toggle_maximize;
  std::function<Result<void>(std::string script)> eval;
};

struct BuiltinEnv {
  const Context* context = nullptr;
  BuiltinWindow caller;
  std::function<std::vector<BuiltinWindow>()> windows;
  std::function<Result<std::filesystem::path>()> app_data_dir;
  std::function<Result<std::filesystem::path>()> resource_dir;
  ListenerRegistry* listeners = nullptr;
};

// nullopt when `command` is no built-in name (the application's handler gets
// it then); otherwise the command's answer. Window commands act on the window
// named by an optional "label" argument, else on the caller. Arguments:
//   event:listen {event, handler} -> id;  event:unlisten {event, eventId}
//   event:emit {event, payload?};  event:emit_to {target: label | {label}, event, payload?}
//   app:register_listener {event, handler} -> id;  app:remove_listener {event, id}
//   path:resolve_directory {directory: "appData" | "resource" | "temp", path?}
//   path:resolve / path:join {paths: [..]};  path:basename {path, ext?};  others {path}
// Paths are '/'-separated text, handled like the pages' own path helpers.
std::optional<Result<Json>> run_builtin(const BuiltinEnv& env,
                                        std::string_view command,
                                        const Json& args);
// True for the names run_builtin takes.
bool is_builtin_name(std::string_view command);

// What a built-in command sees of a live window.
inline BuiltinWindow builtin_window(const Window& w) {
  BuiltinWindow out;
  out.label = w.label();
  out.is_fullscreen = [w] { return w.is_fullscreen(); };
  out.is_minimized = [w] { return w.is_minimized(); };
  out.is_maximized = [w] { return w.is_maximized(); };
  out.is_focused = [w] { return w.is_focused(); };
  out.is_visible = [w] { return w.is_visible(); };
  out.title = [w] { return w.title(); };
  out.toggle_maximize = [w] { return w.toggle_maximize(); };
  out.eval = [w](std::string script) { return w.eval(std::move(script)); };
  return out;
}

// The backend's entry point. Inline, like builtin_window, so that the pure
// core above links without a backend (its tests have none).
inline std::optional<Result<Json>> run_builtin(const AppHandle& app,
                                               const Window& caller,
                                               std::string_view command,
                                               const Json& args) {
  if (!is_builtin_name(command))
    return std::nullopt;
  BuiltinEnv env;
  env.context = &app.context();
  env.caller = builtin_window(caller);
  env.windows = [app] {
    std::vector<BuiltinWindow> out;
    for (const Window& w : app.windows())
      out.push_back(builtin_window(w));
    return out;
  };
  env.app_data_dir = [app] { return app.app_data_dir(); };
  env.resource_dir = [app] { return app.resource_dir(); };
  env.listeners = &process_listeners();
  return run_builtin(env, command, args);
}

// "major.minor.patch[-pre][+build]".
std::string semver_text(const SemVer& version);

}  // namespace platform
