#include "platform/builtins.h"

#include <set>
#include <utility>

#include "platform/builtin_catalogue.h"
#include "platform/builtins_internal.h"

namespace platform {
namespace builtins_internal {

// Used for commands outside the default set and also where the environment lacks the callback a
// command needs.
std::string unsupported(std::string_view command) {
  return std::string(kUnsupportedPrefix) + std::string(command) + std::string(kUnsupportedSuffix);
}

// The type name comes from the JSON library, so a 7 where text is due gives "invalid type: number,
// expected a string".
std::string type_reason(const Json& value, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected);
}

// The pointer leads into args and holds only while args lives unchanged. Null means the key is
// absent; a key with the value null gives a real pointer, so callers must test for that
// themselves.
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

}  // namespace builtins_internal

namespace {

// The groups that this backend answers; the catalogue knows more.
constexpr std::pair<std::string_view, builtins_internal::GroupCommands*> kGroups[] = {
    {"app", builtins_internal::run_app},         {"event", builtins_internal::run_event},
    {"path", builtins_internal::run_path},       {"window", builtins_internal::run_window},
    {"webview", builtins_internal::run_webview},
};

using NameSet = std::set<std::string, std::less<>>;

// Built on first use and kept. The set's transparent comparison lets a string_view be looked up
// without making a string.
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
    return Result<Json>(std::unexpected(builtins_internal::unsupported(command)));
  }
  std::size_t colon = command.find(':');
  std::string_view group = command.substr(0, colon);
  std::string_view name = command.substr(colon + 1);
  for (const auto& [key, run] : kGroups) {
    if (key == group)
      return run(env, command, name, args);
  }
  return Result<Json>(std::unexpected(builtins_internal::unsupported(command)));
}

}  // namespace platform
