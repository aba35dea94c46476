// The system's handlers of crashes: faults and aborts that end the process.
#pragma once

namespace os {

// Runs on the crash path, where a heap or stdio lock may be held already: it
// may not allocate, lock or throw. `what` says how the crash came ("received a
// fatal signal"), `detail` which one ("SIGSEGV (Segmentation fault)",
// "EXCEPTION_ACCESS_VIOLATION (0xC0000005)").
using CrashReport = void (*)(const char* what, const char* detail) noexcept;

// Puts `report` in front of the handlers that the process had for crashes:
// on POSIX the actions of SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL (on an
// alternate stack, so a stack overflow still reaches it); on Windows the
// unhandled-exception filter and SIGABRT (abort() raises no exception). Once
// `report` returns, the earlier handler takes the crash as if `report` were
// not there. Call once.
void install_crash_handlers(CrashReport report);

}  // namespace os
