#include "host/startup/fatal_hook.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "host/startup/startup_log.h"
#include "host/startup/startup_log_file.h"
#include "os/append_file.h"
#include "os/crash.h"
#include "os/text.h"
#include "os/thread.h"

namespace tarvelo {

namespace {

constexpr std::string_view kPanicLine = "PANIC: {}";
// Room for the shell's own thread names, the longest being 26 bytes.
constexpr std::size_t kThreadNameMax = 63;
// Room for the log's path in UTF-8.
constexpr std::size_t kLogPathMax = 4096;

std::terminate_handler g_previous_terminate = nullptr;
// The crash path may not allocate, so its log path is fixed at installation.
char g_crash_log_path[kLogPathMax] = {};
bool g_crash_log_shared = false;
std::atomic<bool> g_panic_logged{false};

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

// Async-signal-safe pieces: fixed buffers, no allocation, no locks.
struct CrashLine {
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

std::string short_file(const char* file) {
  std::string_view path(file);
  const auto last = path.find_last_of("/\\");
  if (last == std::string_view::npos || last == 0)
    return std::string(path);
  const auto before = path.find_last_of("/\\", last - 1);
  return std::string(before == std::string_view::npos ? path : path.substr(before + 1));
}

// Writes "[<ms>] PANIC: thread '<name>' <what>\n<detail>\n" to the log fixed
// at installation, for the first failure of the process only: the abort that
// follows an uncaught exception must not log it a second time.
void on_crash(const char* what, const char* detail) noexcept {
  if (g_panic_logged.exchange(true))
    return;
  const os::NativeHandle file = open_startup_log(g_crash_log_path, g_crash_log_shared);
  if (file == os::kNoHandle)
    return;
  char system_name[os::kThreadNameMax + 1];
  const char* name = t_thread_name;
  if (*name == '\0') {
    os::thread_name(system_name);
    name = system_name;
  }
  CrashLine line;
  line.add("[");
  line.add_number(startup_log_millis(std::chrono::system_clock::now()));
  line.add("] PANIC: thread '");
  line.add(name);
  line.add("' ");
  line.add(what);
  line.add_raw('\n');
  line.add(detail);
  line.add_raw('\n');
  write_startup_log_entry(file, line.text, line.size);
  os::close_file(file);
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
  const std::string path = os::path_to_utf8(startup_log_path());
  if (path.size() < sizeof g_crash_log_path)
    std::memcpy(g_crash_log_path, path.c_str(), path.size() + 1);
  g_crash_log_shared = prepare_startup_log_folder();
  os::install_crash_handlers(on_crash);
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
