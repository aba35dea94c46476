/*
 * Answers a single command, get_all_webviews, by turning the list from all_windows into an array
 * of label pairs; any other name is refused as unsupported, and the arguments are never read.
 */
#include "platform/builtins_internal.h"

#include "os/text.h"

namespace platform::builtins_internal {

Result<Json> run_webview(const BuiltinEnv& env,
                         std::string_view command,
                         std::string_view name,
                         const Json&) {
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

}  // namespace platform::builtins_internal
