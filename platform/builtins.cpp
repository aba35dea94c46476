#include "platform/builtins.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "os/text.h"
#include "platform/builtin_catalogue.h"

namespace platform {
namespace {

constexpr std::string_view kUnknownDirectoryPrefix = "unknown directory ";
constexpr std::string_view kNoWindowPrefix = "window not found: ";
constexpr std::string_view kInvalidEventName = "invalid event name: ";
constexpr std::string_view kTooManyListeners = "too many listeners in window ";
constexpr std::string_view kNoCurrentDirectory = "cannot read the current folder: ";
const std::string kPayloadTooLarge =
    "larger than " + std::to_string(kMaxEventPayloadBytes >> 10) + " KiB";

Json::error_handler_t constexpr kReplace = Json::error_handler_t::replace;

std::string unsupported(std::string_view command) {
  return std::string(kUnsupportedPrefix) + std::string(command) + std::string(kUnsupportedSuffix);
}

std::string type_reason(const Json& value, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected);
}

const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object())
    return nullptr;
  auto it = args.find(key);
  if (it == args.end())
    return nullptr;
  return &*it;
}

Result<std::string> required_string(const Json& args,
                                    std::string_view command,
                                    std::string_view key) {
  const Json* v = find_arg(args, key);
  if (!v)
    return std::unexpected(missing_key_text(command, key));
  if (!v->is_string())
    return std::unexpected(invalid_args_text(command, key, type_reason(*v, "a string")));
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Json& args,
                                                   std::string_view command,
                                                   std::string_view key) {
  const Json* v = find_arg(args, key);
  if (!v || v->is_null())
    return std::optional<std::string>();
  if (!v->is_string())
    return std::unexpected(invalid_args_text(command, key, type_reason(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint64_t> required_id(const Json& args,
                                  std::string_view command,
                                  std::string_view key) {
  const Json* v = find_arg(args, key);
  if (!v)
    return std::unexpected(missing_key_text(command, key));
  if (!v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0)) {
    return std::unexpected(
        invalid_args_text(command, key, type_reason(*v, "a non-negative integer")));
  }
  return v->get<std::uint64_t>();
}

Result<std::vector<std::string>> required_strings(const Json& args,
                                                  std::string_view command,
                                                  std::string_view key) {
  const Json* v = find_arg(args, key);
  if (!v)
    return std::unexpected(missing_key_text(command, key));
  if (!v->is_array()) {
    return std::unexpected(
        invalid_args_text(command, key, type_reason(*v, "a sequence of strings")));
  }
  std::vector<std::string> out;
  for (const Json& item : *v) {
    if (!item.is_string()) {
      return std::unexpected(invalid_args_text(command, key, type_reason(item, "a string")));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// ---------------------------------------------------------------------------
// Paths: '/'-separated text, the way pages' path helpers expect it.

std::string strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/')
    p.remove_suffix(1);
  return std::string(p);
}

std::string path_normalize(std::string_view path) {
  if (path.empty())
    return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::vector<std::string_view> stack;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos)
      j = path.size();
    std::string_view piece = path.substr(i, j - i);
    if (piece.empty() || piece == ".") {
      // nothing
    } else if (piece == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!absolute) {
        stack.push_back(piece);
      }
    } else {
      stack.push_back(piece);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < stack.size(); ++k) {
    if (k)
      out += '/';
    out += stack[k];
  }
  if (out.empty())
    out = ".";
  if (trailing && out != "/")
    out += '/';
  return out;
}

std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (p.empty())
      continue;
    if (!joined.empty())
      joined += '/';
    joined += p;
  }
  return path_normalize(joined);
}

std::string path_dirname(std::string_view path) {
  if (path.empty())
    return ".";
  std::string p = strip_trailing_slashes(path);
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (p == "/")
    return "/";
  std::string dir = p.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  return dir.empty() ? "/" : dir;
}

std::string path_basename(std::string_view path, std::string_view ext) {
  std::string p = strip_trailing_slashes(path);
  if (p == "/")
    return "";
  std::size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) {
    base.resize(base.size() - ext.size());
  }
  return base;
}

std::string path_extname(std::string_view path) {
  std::string base = path_basename(path, {});
  if (base == "." || base == "..")
    return "";
  std::size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return "";
  return base.substr(dot);
}

Result<std::string> path_resolve(const std::vector<std::string>& parts) {
  std::string acc;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty())
      continue;
    acc = acc.empty() ? *it : *it + "/" + acc;
    if (it->front() == '/')
      break;
  }
  if (acc.empty() || acc.front() != '/') {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
      return std::unexpected(std::string(kNoCurrentDirectory) + os::utf8_lossy(ec.message()));
    std::string base = os::utf8_lossy(cwd.string());
    acc = acc.empty() ? base : base + "/" + acc;
  }
  return strip_trailing_slashes(path_normalize(acc));
}

Result<Json> run_path(const BuiltinEnv& env,
                      std::string_view command,
                      std::string_view name,
                      const Json& args) {
  if (name == "resolve_directory") {
    auto dir = required_string(args, command, "directory");
    if (!dir)
      return std::unexpected(dir.error());
    auto rel = optional_string(args, command, "path");
    if (!rel)
      return std::unexpected(rel.error());
    Result<std::filesystem::path> base = std::unexpected(std::string());
    if (*dir == "appData" && env.app_data_dir) {
      base = env.app_data_dir();
    } else if (*dir == "resource" && env.resource_dir) {
      base = env.resource_dir();
    } else if (*dir == "temp") {
      std::error_code ec;
      auto t = std::filesystem::temp_directory_path(ec);
      base = ec ? Result<std::filesystem::path>(std::unexpected(os::utf8_lossy(ec.message())))
                : Result<std::filesystem::path>(t);
    } else {
      return std::unexpected(std::string(kUnknownDirectoryPrefix) +
                             quoted_value(os::utf8_lossy(*dir)));
    }
    if (!base)
      return std::unexpected(os::utf8_lossy(base.error()));
    std::string text = os::utf8_lossy(base->string());
    if (rel->has_value() && !(*rel)->empty())
      text = path_join({text, **rel});
    return Json(text);
  }
  if (name == "resolve") {
    auto parts = required_strings(args, command, "paths");
    if (!parts)
      return std::unexpected(parts.error());
    auto r = path_resolve(*parts);
    if (!r)
      return std::unexpected(r.error());
    return Json(*r);
  }
  if (name == "join") {
    auto parts = required_strings(args, command, "paths");
    if (!parts)
      return std::unexpected(parts.error());
    return Json(path_join(*parts));
  }
  auto path = required_string(args, command, "path");
  if (!path)
    return std::unexpected(path.error());
  if (name == "normalize")
    return Json(path_normalize(*path));
  if (name == "dirname")
    return Json(path_dirname(*path));
  if (name == "extname")
    return Json(path_extname(*path));
  if (name == "is_absolute")
    return Json(!path->empty() && path->front() == '/');
  if (name == "basename") {
    auto ext = optional_string(args, command, "ext");
    if (!ext)
      return std::unexpected(ext.error());
    return Json(path_basename(*path, ext->value_or("")));
  }
  return std::unexpected(unsupported(command));
}

// ---------------------------------------------------------------------------
// Events

// Names travel into scripts and across pages; keep them to a plain alphabet.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Result<std::string> event_name(const Json& args, std::string_view command) {
  auto name = required_string(args, command, "event");
  if (!name)
    return name;
  if (!valid_event_name(*name)) {
    return std::unexpected(std::string(kInvalidEventName) +
                           Json(quoted_value(*name)).dump(-1, ' ', false, kReplace));
  }
  return name;
}

Result<Json> add_listener(const BuiltinEnv& env,
                          std::string_view command,
                          const Json& args,
                          bool app_event) {
  auto name = event_name(args, command);
  if (!name)
    return std::unexpected(name.error());
  // A number: what the page keeps is bounded by the listener limit.
  auto handler = required_id(args, command, "handler");
  if (!handler)
    return std::unexpected(handler.error());
  ListenerRegistry& reg = *env.listeners;
  std::lock_guard lock(reg.mutex);
  std::size_t in_window = std::count_if(reg.entries.begin(), reg.entries.end(), [&](const auto& e) {
    return e.window_label == env.caller.label;
  });
  if (in_window >= kMaxListenersPerWindow) {
    return std::unexpected(std::string(kTooManyListeners) + os::utf8_lossy(env.caller.label));
  }
  std::uint64_t id = reg.next_id++;
  reg.entries.push_back({id, app_event, *name, env.caller.label, *handler});
  return Json(id);
}

Result<Json> drop_listener(const BuiltinEnv& env,
                           std::string_view command,
                           const Json& args,
                           bool app_event,
                           std::string_view id_key) {
  auto name = event_name(args, command);
  if (!name)
    return std::unexpected(name.error());
  auto id = required_id(args, command, id_key);
  if (!id)
    return std::unexpected(id.error());
  ListenerRegistry& reg = *env.listeners;
  std::lock_guard lock(reg.mutex);
  // A page may only drop its own window's listeners; an unknown id is no error.
  std::erase_if(reg.entries, [&](const auto& e) {
    return e.id == *id && e.app_event == app_event && e.event == *name &&
           e.window_label == env.caller.label;
  });
  return Json(nullptr);
}

// One script per window for all its listeners of the event: the payload is
// written once, and each listener gets a copy of its own.
std::string event_script(const std::string& event,
                         const std::string& payload,
                         const std::vector<ListenerRegistry::Entry>& listeners) {
  Json ids = Json::array();
  for (const auto& e : listeners)
    ids.push_back(Json::array({e.id, e.handler}));
  auto literal = [](const Json& j) { return j.dump(-1, ' ', true, kReplace); };
  return "(function(){var p=" + payload + ";var l=" + literal(ids) +
         ";for(var i=0;i<l.length;i++){window.dispatchEvent(new CustomEvent(" +
         literal(Json(std::string(kEventDomType))) + ",{detail:{event:" + literal(Json(event)) +
         ",id:l[i][0],handler:l[i][1],payload:i?structuredClone(p):p}}));}})();";
}

// Delivers to the listeners of `event` in the windows that `wanted` admits.
// A window that has gone is skipped: delivery is best effort, like a DOM event.
void deliver(const BuiltinEnv& env,
             const std::string& event,
             const std::string& payload,
             const std::function<bool(const std::string&)>& wanted) {
  std::map<std::string, std::vector<ListenerRegistry::Entry>> by_window;
  {
    std::lock_guard lock(env.listeners->mutex);
    for (const auto& e : env.listeners->entries) {
      if (!e.app_event && e.event == event && wanted(e.window_label))
        by_window[e.window_label].push_back(e);
    }
  }
  if (by_window.empty() || !env.windows)
    return;
  for (const BuiltinWindow& w : env.windows()) {
    auto targets = by_window.find(w.label);
    if (targets != by_window.end() && w.eval)
      (void)w.eval(event_script(event, payload, targets->second));
  }
}

Result<Json> run_event(const BuiltinEnv& env,
                       std::string_view command,
                       std::string_view name,
                       const Json& args) {
  if (name == "listen")
    return add_listener(env, command, args, false);
  if (name == "unlisten")
    return drop_listener(env, command, args, false, "eventId");
  auto event = event_name(args, command);
  if (!event)
    return std::unexpected(event.error());
  const Json* payload = find_arg(args, "payload");
  // Written as ASCII, so nothing in it can end the script it travels in.
  std::string body = payload ? payload->dump(-1, ' ', true, kReplace) : "null";
  if (body.size() > kMaxEventPayloadBytes)
    return std::unexpected(invalid_args_text(command, "payload", kPayloadTooLarge));
  if (name == "emit") {
    deliver(env, *event, body, [](const std::string&) { return true; });
    return Json(nullptr);
  }
  if (name == "emit_to") {
    const Json* target = find_arg(args, "target");
    if (!target)
      return std::unexpected(missing_key_text(command, "target"));
    std::string label;
    if (target->is_string()) {
      label = target->get<std::string>();
    } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
      label = (*target)["label"].get<std::string>();
    } else {
      return std::unexpected(
          invalid_args_text(command, "target", type_reason(*target, "a window label")));
    }
    deliver(env, *event, body, [&](const std::string& l) { return l == label; });
    return Json(nullptr);
  }
  return std::unexpected(unsupported(command));
}

// ---------------------------------------------------------------------------
// Application

Result<Json> run_app(const BuiltinEnv& env,
                     std::string_view command,
                     std::string_view name,
                     const Json& args) {
  const Context& ctx = *env.context;
  if (name == "name")
    return Json(os::utf8_lossy(ctx.package.name));
  if (name == "version")
    return Json(semver_text(ctx.package.version));
  if (name == "identifier")
    return Json(os::utf8_lossy(ctx.config.identifier));
  // No installer package is known at run time.
  if (name == "bundle_type")
    return Json(nullptr);
  if (name == "platform_version")
    return Json(std::string(kPlatformVersion));
  // The backend runs one window per configured label and creates none later.
  if (name == "supports_multiple_windows")
    return Json(false);
  if (name == "register_listener")
    return add_listener(env, command, args, true);
  if (name == "remove_listener")
    return drop_listener(env, command, args, true, "id");
  return std::unexpected(unsupported(command));
}

// ---------------------------------------------------------------------------
// Windows and web views

std::vector<BuiltinWindow> all_windows(const BuiltinEnv& env) {
  return env.windows ? env.windows() : std::vector<BuiltinWindow>{env.caller};
}

Result<BuiltinWindow> target_window(const BuiltinEnv& env,
                                    std::string_view command,
                                    const Json& args) {
  auto label = optional_string(args, command, "label");
  if (!label)
    return std::unexpected(label.error());
  if (!label->has_value() || **label == env.caller.label)
    return env.caller;
  for (BuiltinWindow& w : all_windows(env)) {
    if (w.label == **label)
      return w;
  }
  return std::unexpected(std::string(kNoWindowPrefix) + quoted_value(os::utf8_lossy(**label)));
}

const WindowConfig* window_config(const BuiltinEnv& env, const std::string& label) {
  for (const WindowConfig& w : env.context->config.windows) {
    if (w.label == label)
      return &w;
  }
  return nullptr;
}

Result<Json> from_bool(const std::function<Result<bool>()>& f, std::string_view command) {
  if (!f)
    return std::unexpected(unsupported(command));
  auto r = f();
  if (!r)
    return std::unexpected(os::utf8_lossy(r.error()));
  return Json(*r);
}

Result<Json> run_window(const BuiltinEnv& env,
                        std::string_view command,
                        std::string_view name,
                        const Json& args) {
  if (name == "get_all_windows") {
    Json out = Json::array();
    for (const BuiltinWindow& w : all_windows(env))
      out.push_back(os::utf8_lossy(w.label));
    return out;
  }
  static const std::set<std::string_view> kQueries = {"title",
                                                      "is_fullscreen",
                                                      "is_minimized",
                                                      "is_maximized",
                                                      "is_focused",
                                                      "is_visible",
                                                      "is_decorated",
                                                      "is_resizable",
                                                      "is_maximizable",
                                                      "is_minimizable",
                                                      "is_closable",
                                                      "is_enabled",
                                                      "is_always_on_top",
                                                      "internal_toggle_maximize"};
  if (!kQueries.contains(name))
    return std::unexpected(unsupported(command));
  auto w = target_window(env, command, args);
  if (!w)
    return std::unexpected(w.error());
  if (name == "title") {
    if (!w->title)
      return std::unexpected(unsupported(command));
    auto t = w->title();
    if (!t)
      return std::unexpected(os::utf8_lossy(t.error()));
    return Json(os::utf8_lossy(*t));
  }
  if (name == "is_fullscreen")
    return from_bool(w->is_fullscreen, command);
  if (name == "is_minimized")
    return from_bool(w->is_minimized, command);
  if (name == "is_maximized")
    return from_bool(w->is_maximized, command);
  if (name == "is_focused")
    return from_bool(w->is_focused, command);
  if (name == "is_visible")
    return from_bool(w->is_visible, command);
  // The backend offers no way to change these after creation, so the
  // window's configuration is its state; the rest keep the platform defaults.
  const WindowConfig* cfg = window_config(env, w->label);
  if (!cfg)
    return std::unexpected(unsupported(command));
  if (name == "is_decorated")
    return Json(cfg->decorations);
  if (name == "is_resizable")
    return Json(cfg->resizable);
  if (name == "is_maximizable" || name == "is_minimizable" || name == "is_closable" ||
      name == "is_enabled") {
    return Json(true);
  }
  if (name == "is_always_on_top")
    return Json(false);
  // internal_toggle_maximize: the title bar's double click, so a fixed-size
  // window stays as it is.
  if (!cfg->resizable)
    return Json(nullptr);
  if (!w->toggle_maximize)
    return std::unexpected(unsupported(command));
  auto r = w->toggle_maximize();
  if (!r)
    return std::unexpected(os::utf8_lossy(r.error()));
  return Json(nullptr);
}

Result<Json> run_webview(const BuiltinEnv& env, std::string_view command, std::string_view name) {
  if (name != "get_all_webviews")
    return std::unexpected(unsupported(command));
  // Each window holds one web view under its own label.
  Json out = Json::array();
  for (const BuiltinWindow& w : all_windows(env)) {
    std::string label = os::utf8_lossy(w.label);
    out.push_back({{"label", label}, {"windowLabel", label}});
  }
  return out;
}

using NameSet = std::set<std::string, std::less<>>;

const NameSet& known_commands() {
  static const NameSet kKnown = [] {
    auto all = all_builtin_commands();
    return NameSet(all.begin(), all.end());
  }();
  return kKnown;
}

const NameSet& default_commands() {
  static const NameSet kDefaults = [] {
    auto all = default_builtin_commands();
    return NameSet(all.begin(), all.end());
  }();
  return kDefaults;
}

}  // namespace

ListenerRegistry& process_listeners() {
  static ListenerRegistry registry;
  return registry;
}

void drop_window_listeners(ListenerRegistry& registry, std::string_view window_label) {
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.entries, [&](const auto& e) { return e.window_label == window_label; });
}

std::string semver_text(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty())
    out += "-" + v.pre_release;
  if (!v.build.empty())
    out += "+" + v.build;
  return out;
}

bool is_builtin_name(std::string_view command) {
  return known_commands().contains(command);
}

std::optional<Result<Json>> run_builtin(const BuiltinEnv& env,
                                        std::string_view command,
                                        const Json& args) {
  if (!known_commands().contains(command))
    return std::nullopt;
  // Only the default set is implemented; the rest is known so that it is
  // answered clearly rather than as a missing command.
  if (!default_commands().contains(command) || !env.context || !env.listeners) {
    return Result<Json>(std::unexpected(unsupported(command)));
  }
  std::size_t colon = command.find(':');
  std::string_view group = command.substr(0, colon);
  std::string_view name = command.substr(colon + 1);
  if (group == "app")
    return run_app(env, command, name, args);
  if (group == "event")
    return run_event(env, command, name, args);
  if (group == "path")
    return run_path(env, command, name, args);
  if (group == "window")
    return run_window(env, command, name, args);
  if (group == "webview")
    return run_webview(env, command, name);
  return Result<Json>(std::unexpected(unsupported(command)));
}

}  // namespace platform
