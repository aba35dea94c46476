// The command handler: the one entry through which the pages reach the shell,
// after the platform's permission check has admitted the call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "records/printer_config.h"

namespace tarvelo {

// Answers true and responds exactly once when the name is one of the fourteen
// (compared byte for byte); false, having read and answered nothing, for any
// other name, so the platform answers "Command X not found". The body runs on
// the calling thread to its end.
bool dispatch_command(const platform::Invoke& call, const platform::Responder& respond);

enum class ArgType {
  Text,          // a JSON string, taken untrimmed
  OptionalText,  // missing or null: none; otherwise a JSON string
  Boolean,       // true or false; the string "true" is not one
  PrinterConfig  // a ConfigImpresoraLocal in object or array form; null refused
};

struct ArgSpec {
  std::string_view key;  // exact, case included
  ArgType type;
};

using ArgValue = std::variant<std::string, std::optional<std::string>, bool, ConfigImpresoraLocal>;

// The keys a command takes from the page, in the order they are read (the
// application handle, which no page sends, is not among them); nothing for a
// name that is none of the fourteen.
std::optional<std::span<const ArgSpec>> command_arguments(std::string_view command);

// Reads `args` (the page's object) by `specs`, in order: the values, or the
// invalid-arguments message of the first key that is missing or mistyped.
// Later keys are not looked at; keys no spec names are ignored.
platform::Result<std::vector<ArgValue>> read_arguments(std::string_view command,
                                                       std::span<const ArgSpec> specs,
                                                       const platform::Json& args);

}  // namespace tarvelo
