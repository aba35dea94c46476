#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "os/termination.h"

namespace os {
namespace {

std::function<void(int)>* g_before_end = nullptr;
std::atomic<bool> g_termination_asked{false};

// The system calls this on a thread of its own for each console event. Ctrl+C
// and Ctrl+Break stand for SIGINT; closing the console, logging off and
// shutting down for SIGTERM.
BOOL WINAPI on_console_event(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGTERM;
      break;
    default:
      return FALSE;
  }
  // A second request goes on to the default handler, which ends the process.
  if (g_termination_asked.exchange(true))
    return FALSE;
  (*g_before_end)(sig);
  std::fflush(nullptr);
  // The default handler ends the process, as the event's default action.
  return FALSE;
}

}  // namespace

void on_termination_request(std::function<void(int signal)> before_end) {
  // Kept for as long as the handler may run: until the process ends.
  g_before_end = new std::function<void(int)>(std::move(before_end));
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
    delete g_before_end;
    g_before_end = nullptr;
  }
}

}  // namespace os
