// Shared by the files of the built-in commands (one per group) and open to
// their tests; not part of the platform's surface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/builtins.h"

namespace platform::builtins_internal {

// The answer of a built-in that this backend does not offer.
std::string unsupported(std::string_view command);
// "invalid type: <JSON type>, expected <expected>".
std::string type_reason(const Json& value, std::string_view expected);

// Argument readers: the value under `key`, or the invalid-arguments text.
// nullptr when `args` has no such key or is no object.
const Json* find_arg(const Json& args, std::string_view key);
Result<std::string> required_string(const Json& args,
                                    std::string_view command,
                                    std::string_view key);
// Missing and null both read as none.
Result<std::optional<std::string>> optional_string(const Json& args,
                                                   std::string_view command,
                                                   std::string_view key);
// A non-negative integer.
Result<std::uint64_t> required_id(const Json& args, std::string_view command, std::string_view key);
Result<std::vector<std::string>> required_strings(const Json& args,
                                                  std::string_view command,
                                                  std::string_view key);

// Listeners of the calling window, for "event:listen" / "event:unlisten" and
// the application group's own listeners (`app_event`).
Result<Json> add_listener(const BuiltinEnv& env,
                          std::string_view command,
                          const Json& args,
                          bool app_event);
Result<Json> drop_listener(const BuiltinEnv& env,
                           std::string_view command,
                           const Json& args,
                           bool app_event,
                           std::string_view id_key);

// The windows the environment lists, or the caller alone when it lists none.
std::vector<BuiltinWindow> all_windows(const BuiltinEnv& env);

// One group's commands; `name` is the command without its group.
using GroupCommands = Result<Json>(const BuiltinEnv& env,
                                   std::string_view command,
                                   std::string_view name,
                                   const Json& args);
GroupCommands run_app, run_event, run_path, run_window, run_webview;

}  // namespace platform::builtins_internal
