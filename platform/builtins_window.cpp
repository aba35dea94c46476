/*
 * Answers the window commands: a list of labels, state queries on one window and a maximise
 * toggle. run_window checks the name against a fixed set, target_window then picks the window, and
 * the reply comes either from that window's own callbacks or from its entry in the configuration.
 * A callback that is not set is reported as an unsupported command. all_windows also serves the
 * web view command.
 */
#include "platform/builtins_internal.h"

#include <set>

#include "os/text.h"

namespace platform::builtins_internal {
namespace {

constexpr std::string_view kNoWindowPrefix = "window not found: ";

// With no label, or the caller's own, this returns env.caller without asking for the window list.
// A caller labelled main that passes main takes that path; passing another label searches
// all_windows and ends in an error if nothing matches. Labels are compared as they stand, and only
// the error message goes through utf8_lossy.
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

// The pointer goes into the context's configuration, so it is good only while that list is
// unchanged; null means no entry has this label.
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

}  // namespace

// Without a windows callback the caller is the only window known, so the list still holds one
// entry.
std::vector<BuiltinWindow> all_windows(const BuiltinEnv& env) {
  return env.windows ? env.windows() : std::vector<BuiltinWindow>{env.caller};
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
  // Unknown names must stop here, because whatever no branch below has taken is treated as the
  // toggle at the end. A name added to the set therefore needs a branch of its own.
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
  // A window with no configuration entry has no recorded state to answer from.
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

}  // namespace platform::builtins_internal
