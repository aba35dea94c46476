/*
 * Carries SIGTERM or SIGINT out of the handler as one byte through a pipe, because a handler may
 * make only async-signal-safe calls such as write. The pipe and the waiting thread must exist
 * before the handler is installed.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "os/termination.h"

namespace os {
namespace {

int g_termination_pipe[2] = {-1, -1};
volatile sig_atomic_t g_termination_asked = 0;

void on_termination_signal(int sig) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  // The raised signal is blocked while its handler runs, so the default action takes effect on
  // return.
  if (g_termination_asked || ::write(g_termination_pipe[1], &number, 1) != 1) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  g_termination_asked = 1;
  errno = saved;
}

void end_after(const std::function<void(int)>& before_end) {
  unsigned char sig = 0;
  while (::read(g_termination_pipe[0], &sig, 1) != 1) {
    if (errno != EINTR)
      return;
  }
  before_end(sig);
  std::fflush(nullptr);
  ::signal(sig, SIG_DFL);
  ::kill(::getpid(), sig);
  // Another thread may take the signal, so this one waits. The fallback code for SIGTERM is 128 +
  // 15 = 143.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::_Exit(128 + sig);
}

}  // namespace

void on_termination_request(std::function<void(int signal)> before_end) {
  if (::pipe2(g_termination_pipe, O_CLOEXEC) != 0)
    return;
  try {
    std::thread(end_after, std::move(before_end)).detach();
  } catch (const std::system_error&) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT})
    sigaction(sig, &action, nullptr);
}

}  // namespace os
