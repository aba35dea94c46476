// Fatal failures under the hook on Windows. Each failure happens in a child:
// this program again, running one of the disabled tests below, with APPDATA
// under a folder named with ñ, é and a character outside the BMP.
#include "host/startup/fatal_hook.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "os/system.h"
#include "os/text.h"
#include "os/windows_test_support.h"
#include "tests/windows/child.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

void null_write() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

// The crashes, run only as a child. Each ends without the system's crash
// report, which would wait for somebody to close its window.
void quiet_crash() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

TEST(FatalHookChild, DISABLED_AccessViolationOnAFreshThread) {
  quiet_crash();
  install_fatal_error_hook();
  std::thread([] {
    name_current_thread("worker");
    null_write();
  }).join();
}

TEST(FatalHookChild, DISABLED_AccessViolationOnTheInstallingThread) {
  quiet_crash();
  install_fatal_error_hook();
  label_current_thread("main");
  null_write();
}

TEST(FatalHookChild, DISABLED_UncaughtException) {
  install_fatal_error_hook();
  // On a thread of its own: gtest catches what a test throws.
  std::thread([] {
    name_current_thread("worker");
    throw std::runtime_error("sin papel");
  }).join();
}

LONG WINAPI earlier_filter(EXCEPTION_POINTERS*) {
  std::ofstream(os::path_from_utf8(*os::get_env("APPDATA")) / L"earlier") << "earlier";
  ::ExitProcess(7);
}

TEST(FatalHookChild, DISABLED_AccessViolationWithAnEarlierFilter) {
  quiet_crash();
  ::SetUnhandledExceptionFilter(earlier_filter);
  install_fatal_error_hook();
  null_write();
}

class FatalHookWin : public ::testing::Test {
 protected:
  // The child's exit code, or nothing when it did not end in time.
  std::optional<DWORD> run_child(std::wstring_view test) {
    const fs::path self = os::current_exe().value();
    tarvelo::wintest::Child child({self, L"--gtest_also_run_disabled_tests",
                                   L"--gtest_filter=FatalHookChild.DISABLED_" + std::wstring(test)},
                                  out_.path / L"output.txt",
                                  {{}, {{L"APPDATA", appdata_.path().wstring()}}});
    EXPECT_TRUE(child.started()) << child.start_error();
    return child.wait(60000);
  }
  std::string output() const { return standin::read(out_.path / L"output.txt").value_or(""); }
  std::string log() const {
    return standin::read(appdata_.path() / L"com.tarvelo.app" / L"startup.log").value_or("");
  }

  os::testing::OddFolder appdata_;
  tarvelo::testing::TempDir out_{"fatal-hook"};
};

TEST_F(FatalHookWin, AnAccessViolationLeavesItsPanicLineAndEndsTheProcessWithItsCode) {
  for (std::wstring_view test :
       {L"AccessViolationOnAFreshThread", L"AccessViolationOnTheInstallingThread"}) {
    SCOPED_TRACE(os::path_to_utf8(fs::path(test)));
    tarvelo::testing::remove_tree(appdata_.path() / L"com.tarvelo.app");
    EXPECT_EQ(run_child(test), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) << output();
    const std::string thread = test.ends_with(L"FreshThread") ? "worker" : "main";
    EXPECT_TRUE(
        std::regex_match(log(), std::regex(R"(\[[0-9]+\] PANIC: thread ')" + thread +
                                           R"(' received a fatal exception\n)"
                                           R"(EXCEPTION_ACCESS_VIOLATION \(0xC0000005\)\n)")))
        << log() << output();
  }
}

TEST_F(FatalHookWin, AnUncaughtExceptionIsLoggedOnceThenTheEarlierHandlerAborts) {
  // msvcrt's abort() ends the process with 3.
  EXPECT_EQ(run_child(L"UncaughtException"), 3u) << output();
  EXPECT_NE(output().find("terminate called after throwing"), std::string::npos) << output();
  EXPECT_TRUE(
      std::regex_match(log(), std::regex(R"(\[[0-9]+\] PANIC: thread 'worker' in std::terminate\n)"
                                         R"(uncaught exception: sin papel\n)")))
      << "one PANIC line, no second one for the abort that follows:\n"
      << log();
}

TEST_F(FatalHookWin, AnAccessViolationGoesOnToTheEarlierFilter) {
  EXPECT_EQ(run_child(L"AccessViolationWithAnEarlierFilter"), 7u) << output();
  EXPECT_NE(log().find("PANIC: thread "), std::string::npos) << log();
  EXPECT_EQ(standin::read(appdata_.path() / L"earlier"), "earlier");
}

}  // namespace
}  // namespace tarvelo
