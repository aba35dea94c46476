#include <signal.h>
#include <string.h>

#include <cstdio>
#include <iterator>

#include "os/crash.h"

namespace os {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

CrashReport g_report = nullptr;
struct sigaction g_previous_actions[NSIG];
// Lets a stack overflow on the installing thread still reach the handler.
alignas(16) char g_alternate_stack[64 * 1024];
// Each signal's text, "SIGSEGV (Segmentation fault)", made at installation:
// strsignal may translate, allocate and lock.
char g_signal_texts[std::size(kFatalSignals)][128] = {};

const char* signal_label(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "?";
  }
}

void prepare_signal_texts() {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    const int sig = kFatalSignals[i];
    const char* description = strsignal(sig);
    std::snprintf(g_signal_texts[i], sizeof g_signal_texts[i], "%s (%s)", signal_label(sig),
                  description != nullptr ? description : "?");
  }
}

const char* signal_text(int sig) {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] == sig)
      return g_signal_texts[i];
  }
  return "?";
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  g_report("received a fatal signal", signal_text(sig));
  // The earlier action takes the signal once this handler returns: at once
  // for a raised one, and on re-executing the faulting instruction otherwise.
  sigaction(sig, &g_previous_actions[sig], nullptr);
  raise(sig);
}

}  // namespace

void install_crash_handlers(CrashReport report) {
  g_report = report;
  prepare_signal_texts();

  stack_t alternate{};
  alternate.ss_sp = g_alternate_stack;
  alternate.ss_size = sizeof g_alternate_stack;
  sigaltstack(&alternate, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals)
    sigaction(sig, &action, &g_previous_actions[sig]);
}

}  // namespace os
