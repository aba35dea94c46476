#include "host/startup/fatal_hook.h"

#include <limits.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>

#include "host/startup/startup_log.h"
#include "host/startup/startup_log_file.h"
#include "os/append_file.h"
#include "os/text.h"
#include "os/thread.h"

namespace tarvelo {

namespace {

constexpr std::string_view kPanicLine = "PANIC: {}";
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Room for the shell's own thread names, the longest being 26 bytes.
constexpr std::size_t kThreadNameMax = 63;

std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[NSIG];
// The signal path may not allocate, so its log path is fixed at installation.
char g_signal_log_path[PATH_MAX] = {};
bool g_signal_log_shared = false;
// Set once a failure has been logged: the abort that follows an uncaught
// exception must not log it a second time as SIGABRT.
std::atomic<bool> g_panic_logged{false};
// Lets a stack overflow on the installing thread still reach the handler.
alignas(16) char g_alternate_stack[64 * 1024];
// Each signal's second line, "SIGSEGV (Segmentation fault)", made at
// installation: strsignal may translate, allocate and lock.
char g_signal_texts[std::size(kFatalSignals)][128] = {};

// A plain array: a thread_local with a constructor or destructor would run
// code that allocates the first time a thread touches it, which may be inside
// the signal handler, where the malloc lock can be held already.
thread_local char t_thread_name[kThreadNameMax + 1] = {};

void log_panic(const FatalFailure& failure) {
  const std::string first = os::fill(kPanicLine, failure.location);
  if (failure.message.empty())
    log_startup_lines({first});
  else
    log_startup_lines({first, failure.message});
}

void on_terminate() {
  FatalFailure failure{os::fill("thread '{}' in std::terminate", current_thread_name()), {}};
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      failure.message = os::fill("uncaught exception: {}", e.what());
    } catch (...) {
      failure.message = "uncaught exception of an unknown type";
    }
  } else {
    failure.message = "std::terminate without an active exception";
  }
  g_panic_logged.store(true);
  log_panic(failure);
  if (g_previous_terminate != nullptr)
    g_previous_terminate();
  std::abort();
}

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

// Async-signal-safe pieces: fixed buffers, no allocation, no locks.
struct SignalLine {
  char text[512];
  std::size_t size = 0;
  // Control bytes as escapes, as log_startup writes them.
  void add(const char* s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (; *s != '\0' && size + 6 < sizeof text; ++s) {
      const auto b = static_cast<unsigned char>(*s);
      if (b >= 0x20 && b != 0x7f) {
        text[size++] = *s;
        continue;
      }
      for (char c : {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xf]})
        text[size++] = c;
    }
  }
  void add_raw(char c) {
    if (size < sizeof text)
      text[size++] = c;
  }
  void add_number(unsigned long long n) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0 && size < sizeof text)
      text[size++] = digits[--count];
  }
};

void write_signal_panic(int sig) {
  const int fd = open_startup_log(g_signal_log_path, g_signal_log_shared);
  if (fd < 0)
    return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long long millis =
      now.tv_sec < 0 ? 0
                     : static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                           static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
  char system_name[os::kThreadNameMax + 1];
  const char* name = t_thread_name;
  if (*name == '\0') {
    os::thread_name(system_name);
    name = system_name;
  }
  SignalLine line;
  line.add("[");
  line.add_number(millis);
  line.add("] PANIC: thread '");
  line.add(name);
  line.add("' received a fatal signal");
  line.add_raw('\n');
  line.add(signal_text(sig));
  line.add_raw('\n');
  write_startup_log_entry(fd, line.text, line.size);
  os::close_file(fd);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  if (!g_panic_logged.exchange(true))
    write_signal_panic(sig);
  // The earlier action takes the signal once this handler returns: at once
  // for a raised one, and on re-executing the faulting instruction otherwise.
  sigaction(sig, &g_previous_actions[sig], nullptr);
  raise(sig);
}

std::string short_file(const char* file) {
  std::string_view path(file);
  const auto last = path.rfind('/');
  if (last == std::string_view::npos || last == 0)
    return std::string(path);
  const auto before = path.rfind('/', last - 1);
  return std::string(before == std::string_view::npos ? path : path.substr(before + 1));
}

}  // namespace

void fatal_error_hook(const FatalFailure& failure) {
  log_panic(failure);
  std::string report = failure.location;
  if (!failure.message.empty()) {
    report += ":\n";
    report += failure.message;
  }
  report += '\n';
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
}

void install_fatal_error_hook() {
  g_previous_terminate = std::set_terminate(on_terminate);

  const std::string path = startup_log_path().string();
  if (path.size() < sizeof g_signal_log_path) {
    std::memcpy(g_signal_log_path, path.c_str(), path.size() + 1);
  }
  g_signal_log_shared = prepare_startup_log_folder();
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

void raise_fatal(std::string message, std::source_location where) {
  fatal_error_hook({os::fill("thread '{}' panicked at {}:{}", current_thread_name(),
                             short_file(where.file_name()), std::to_string(where.line())),
                    std::move(message)});
}

void label_current_thread(std::string_view name) {
  const std::size_t size = std::min(name.size(), kThreadNameMax);
  std::memcpy(t_thread_name, name.data(), size);
  t_thread_name[size] = '\0';
}

void name_current_thread(std::string_view name) {
  label_current_thread(name);
  os::set_thread_name(name);
}

std::string current_thread_name() {
  if (t_thread_name[0] != '\0')
    return t_thread_name;
  char name[os::kThreadNameMax + 1];
  os::thread_name(name);
  return name;
}

}  // namespace tarvelo
