// The program's entry: installs the fatal-error hook, writes the start line,
// assembles the application with the shell's registrations, builds the
// application context on a thread of its own, then runs the event loop.
#pragma once

#include <optional>
#include <string_view>

#include "context/app_context.h"
#include "pages/page_store.h"

namespace tarvelo {

inline constexpr std::string_view kContextThreadName = "generated context creation";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// A start that fails before the event loop runs.
inline constexpr int kStartFailureExitCode = 101;

// Never returns: the process ends with the event loop or with exit code 101.
[[noreturn]] void run();

// The context thread's work: the context, or nothing once a failure has gone
// through the fatal-error hook on this thread.
std::optional<AppContext> context_thread_body(PageStore store);

}  // namespace tarvelo
