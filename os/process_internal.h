// What the POSIX and Windows halves of os/process share.
#pragma once

#include <string_view>

#include "os/process.h"

namespace os::internal {

inline constexpr std::string_view kNulArgument = "un argumento contiene el carácter nulo (U+0000)";
inline constexpr const char* kWaitError = "No se pudo esperar al proceso: ";
inline constexpr const char* kKillError = "No se pudo detener el proceso: ";

// Whether any text of the options holds NUL, where the system would cut it.
bool holds_nul(const LaunchOptions& options);

}  // namespace os::internal
