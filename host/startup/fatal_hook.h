// The fatal-error hook: every fatal failure of any thread leaves a "PANIC: "
// line in the start-up log, then goes on to whatever handled it before.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace tarvelo {

struct FatalFailure {
  // Where it arose: the thread and the place in the program.
  std::string location;
  // The failure's own text; may be empty.
  std::string message;
};

// Logs "PANIC: " + location, and the message on the following line when there
// is one; then hands the failure to the earlier report (a line on standard
// error). Ends nothing itself: the failed thread goes its normal course.
void fatal_error_hook(const FatalFailure& failure);

// Installs the hook in front of the process's handlers of fatal failures: the
// std::terminate handler (an exception nobody caught) and the handlers of
// SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL, keeping each earlier handler and
// handing over to it (for a signal: the earlier action, then the signal again).
// Call once, before anything is logged.
void install_fatal_error_hook();

// A fatal failure raised by the shell itself: runs the hook with the calling
// thread and place. The caller then ends the thread's work (see run).
void raise_fatal(std::string message, std::source_location where = std::source_location::current());

// Names the calling thread for the hook's reports and, cut to the system's
// 15 characters, for the system.
void name_current_thread(std::string_view name);
// Names the calling thread for the hook's reports only; for the main thread,
// whose system name is the process's name. Up to 63 bytes are kept, in a
// buffer that the signal path can read without allocating.
void label_current_thread(std::string_view name);
// The name given above, else the system's name of the thread.
std::string current_thread_name();

}  // namespace tarvelo
