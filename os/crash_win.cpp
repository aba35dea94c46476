#include <windows.h>

#include <csignal>
#include <cstddef>
#include <iterator>

#include "os/crash.h"

namespace os {
namespace {

CrashReport g_report = nullptr;

LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
void (*g_previous_abort)(int) = SIG_DFL;

struct ExceptionName {
  DWORD code;
  const char* name;
};
constexpr ExceptionName kExceptionNames[] = {
    {EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION"},
    {EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {EXCEPTION_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR"},
    {EXCEPTION_BREAKPOINT, "EXCEPTION_BREAKPOINT"},
};

// "EXCEPTION_ACCESS_VIOLATION (0xC0000005)" into `out`, by hand: the
// filter runs wherever the fault was, a heap or stdio lock held maybe.
void describe(DWORD code, char (&out)[96]) {
  const char* name = "exception";
  for (const ExceptionName& known : kExceptionNames) {
    if (known.code == code)
      name = known.name;
  }
  std::size_t at = 0;
  for (const char* s = name; *s != '\0' && at < 64; ++s)
    out[at++] = *s;
  for (char c : {' ', '(', '0', 'x'})
    out[at++] = c;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4)
    out[at++] = kHex[(code >> shift) & 0xf];
  out[at++] = ')';
  out[at] = '\0';
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  char text[96];
  describe(info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0, text);
  g_report("received a fatal exception", text);
  // Then as if the hook were not there: the earlier filter, else the system's
  // report, which ends the process with the exception's code.
  return g_previous_filter ? g_previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

// abort() raises SIGABRT, which is no exception: a failed assertion, say.
void on_abort(int sig) {
  g_report("received a fatal signal", "SIGABRT (Aborted)");
  std::signal(sig, g_previous_abort);
  std::raise(sig);
}

}  // namespace

void install_crash_handlers(CrashReport report) {
  g_report = report;
  g_previous_filter = ::SetUnhandledExceptionFilter(on_unhandled_exception);
  g_previous_abort = std::signal(SIGABRT, on_abort);
  if (g_previous_abort == SIG_ERR)
    g_previous_abort = SIG_DFL;
  // Lets a stack overflow on the installing thread still run the filter.
  ULONG reserve = 64 * 1024;
  ::SetThreadStackGuarantee(&reserve);
}

}  // namespace os
