#include "host/startup/fatal_hook.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <pthread.h>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

// The failing statements run in a child process; the log is read afterwards.
class FatalHook : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("APPDATA", root_.string()); }
  std::string log() const { return testing::read_file(root_ / "com.tarvelo.app" / "startup.log"); }

  testing::TempDir temp_{"fatal-hook-test"};
  const fs::path& root_ = temp_.path;
  testing::ScopedEnv env_;
};

int g_marker_fd = -1;
void earlier_handler(int) {
  [[maybe_unused]] ssize_t n = write(g_marker_fd, "earlier", 7);
  _exit(7);
}

TEST_F(FatalHook, UncaughtExceptionIsLoggedThenTheEarlierTerminateHandlerRuns) {
  EXPECT_EXIT(
      {
        install_fatal_error_hook();
        // Thrown on a thread of its own: death tests catch what their statement throws.
        std::thread([] {
          name_current_thread("worker");
          throw std::runtime_error("sin papel");
        }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "terminate called after throwing");
  const std::string text = log();
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\[[0-9]+\] PANIC: thread 'worker' in std::terminate\n)"
                                        R"(uncaught exception: sin papel\n)")))
      << "one PANIC line, no second one for the abort that follows:\n"
      << text;
}

TEST_F(FatalHook, FatalSignalIsLoggedThenTheDefaultActionEndsTheProcess) {
  EXPECT_EXIT(
      {
        install_fatal_error_hook();
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_TRUE(std::regex_search(log(), std::regex(R"(\] PANIC: thread '[^']*' received a fatal )"
                                                  R"(signal\nSIGSEGV \([^)]*\)\n$)")))
      << log();
}

// What a crash on a thread the shell did not name does. The heap case writes
// over the size field of the chunk after `a`, as an overflow of `a` would:
// glibc finds it inside free() with the arena lock held, and aborts there.
void null_write() {
  volatile int* volatile target = nullptr;
  *target = 1;
}
void overflow_then_free() {
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  char* a = static_cast<char*>(allocate(5000));
  char* b = static_cast<char*>(allocate(5000));
  const std::size_t bogus_size = 0x5;
  std::memcpy(b - sizeof bogus_size, &bogus_size, sizeof bogus_size);
  release(a);
  release(b);
}

TEST_F(FatalHook, CrashOnAFreshThreadEndsTheProcessWithAPanicLine) {
  struct Case {
    const char* name;
    void (*crash)();
    int signal;
    const char* label;
  };
  const Case cases[] = {
      {"null write", null_write, SIGSEGV, "SIGSEGV"},
      {"heap overflow found under the malloc lock", overflow_then_free, SIGABRT, "SIGABRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(root_ / "com.tarvelo.app", ignored);
    EXPECT_EXIT(
        {
          install_fatal_error_hook();
          // A handler that blocks shows as SIGALRM instead of the crash's signal.
          alarm(10);
          std::thread(c.crash).join();
        },
        ::testing::KilledBySignal(c.signal), "");
    EXPECT_TRUE(std::regex_search(
        log(), std::regex(std::string(R"(\] PANIC: thread '[^']*' received a fatal signal\n)") +
                          c.label + R"( \([^)]+\)\n$)")))
        << log();
  }
}

TEST_F(FatalHook, FatalSignalGoesOnToTheEarlierHandler) {
  const fs::path marker = root_ / "marker";
  EXPECT_EXIT(
      {
        g_marker_fd = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
        signal(SIGFPE, earlier_handler);
        install_fatal_error_hook();
        raise(SIGFPE);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_NE(log().find("PANIC: "), std::string::npos);
  std::ifstream in(marker);
  std::string seen;
  in >> seen;
  EXPECT_EQ(seen, "earlier");
}

TEST_F(FatalHook, SystemNameIsCutToFifteenCharacters) {
  std::thread([] {
    name_current_thread("generated context creation");
    EXPECT_EQ(current_thread_name(), "generated context creation");
    char system_name[32] = {};
    pthread_getname_np(pthread_self(), system_name, sizeof system_name);
    EXPECT_STREQ(system_name, "generated conte");
  }).join();
}

}  // namespace
}  // namespace tarvelo
