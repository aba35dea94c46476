#include "platform/builtins_internal.h"

#include <algorithm>
#include <map>

#include "os/text.h"

namespace platform {
namespace builtins_internal {
namespace {

constexpr std::string_view kInvalidEventName = "invalid event name: ";
constexpr std::string_view kTooManyListeners = "too many listeners in window ";
const std::string kPayloadTooLarge =
    "larger than " + std::to_string(kMaxEventPayloadBytes >> 10) + " KiB";

Json::error_handler_t constexpr kReplace = Json::error_handler_t::replace;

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
    return std::unexpected(std::string(kInvalidEventName) + os::json_quote(quoted_value(*name)));
  }
  return name;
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

}  // namespace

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

}  // namespace builtins_internal

ListenerRegistry& process_listeners() {
  static ListenerRegistry registry;
  return registry;
}

void drop_window_listeners(ListenerRegistry& registry, std::string_view window_label) {
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.entries, [&](const auto& e) { return e.window_label == window_label; });
}

}  // namespace platform
