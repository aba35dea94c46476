// The single-instance rule across processes: the test program starts itself
// again (a disabled test, chosen by filter) as the other instance.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "os/random.h"
#include "os/system.h"
#include "os/text.h"
#include "os/windows_test_support.h"
#include "platform/single_instance.h"
#include "platform/single_instance_test_support.h"
#include "platform/single_instance_win_internal.h"
#include "tests/windows/child.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::tarvelo::testing::ErrorContains;
using tarvelo::wintest::Child;
using tarvelo::wintest::ChildOptions;
using testing::Became;
using testing::Inbox;

constexpr std::wstring_view kIdVariable = L"TARVELO_TEST_INSTANCE_ID";
constexpr std::wstring_view kReadyVariable = L"TARVELO_TEST_INSTANCE_READY";
// The arguments the later start hands over: ñ, é and U+1F600, which UTF-16
// keeps as a surrogate pair.
const std::vector<std::wstring> kOddArgs = {L"a\u00f1o", L"caf\u00e9", L"\U0001F600",
                                            L"con espacio"};
const std::vector<std::string> kOddArgsUtf8 = {"a\xC3\xB1o", "caf\xC3\xA9", "\xF0\x9F\x98\x80",
                                               "con espacio"};

// Tests of one run share the session's names: each takes its own identifier.
std::string fresh_id() {
  return "com.example.win." + std::to_string(os::random_u64() % 100000000);
}

// This program again, running one of the disabled tests below.
std::vector<std::wstring> self(std::wstring_view test) {
  return {os::current_exe().value(),
          L"--gtest_also_run_disabled_tests",
          L"--gtest_filter=SingleInstanceOtherProcess.DISABLED_" + std::wstring(test)};
}

std::string other_id() {
  return os::get_env(os::path_to_utf8(fs::path(kIdVariable))).value_or("");
}

// A later start: hands its working folder and arguments over and ends.
TEST(SingleInstanceOtherProcess, DISABLED_HandsOver) {
  auto r = acquire_instance({}, other_id(), current_instance_message(), nullptr);
  EXPECT_THAT(r, Became<HandedOver>());
}

// The running instance: says so in a file and stays until it is ended.
TEST(SingleInstanceOtherProcess, DISABLED_Holds) {
  auto r = acquire_instance({}, other_id(), current_instance_message(), nullptr);
  ASSERT_THAT(r, Became<PrimaryInstance>());
  std::ofstream(os::path_from_utf8(*os::get_env(os::path_to_utf8(fs::path(kReadyVariable)))))
      << "ready";
  std::this_thread::sleep_for(60s);
}

TEST(SingleInstanceWin, AnotherProcessHandsOverItsFolderAndArgumentsInUtf8) {
  const std::string id = fresh_id();
  Inbox inbox;
  auto first = acquire_instance({}, id, {"C:\\", {}}, inbox.sink());
  ASSERT_THAT(first, Became<PrimaryInstance>());

  os::testing::OddFolder cwd;
  tarvelo::testing::TempDir out("instance");
  std::vector<std::wstring> argv = self(L"HandsOver");
  argv.insert(argv.end(), kOddArgs.begin(), kOddArgs.end());
  Child later(argv, out.path / L"output.txt",
              ChildOptions{cwd.path(), {{std::wstring(kIdVariable), os::path_from_utf8(id)}}});
  ASSERT_TRUE(later.started()) << later.start_error();
  EXPECT_EQ(later.wait(60000), 0u) << standin::read(out.path / L"output.txt").value_or("");

  std::lock_guard lock(inbox.mutex);
  ASSERT_EQ(inbox.messages.size(), 1u);
  const InstanceMessage& got = inbox.messages[0];
  EXPECT_EQ(got.cwd, os::path_to_utf8(cwd.path()));
  ASSERT_EQ(got.args.size(), 3 + kOddArgs.size());
  EXPECT_EQ(os::path_from_utf8(got.args[0]).filename(), os::current_exe()->filename());
  EXPECT_EQ(std::vector<std::string>(got.args.begin() + 3, got.args.end()), kOddArgsUtf8);
}

TEST(SingleInstanceWin, ADeadInstanceLeavesTheNextStartPrimary) {
  const std::string id = fresh_id();
  tarvelo::testing::TempDir dir("instance");
  const fs::path ready = dir.path / L"ready";
  Child holder(self(L"Holds"), dir.path / L"output.txt",
               ChildOptions{{},
                            {{std::wstring(kIdVariable), os::path_from_utf8(id)},
                             {std::wstring(kReadyVariable), ready.wstring()}}});
  ASSERT_TRUE(holder.started()) << holder.start_error();
  for (int i = 0; i < 600 && !fs::exists(ready) && !holder.wait(0); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(ready)) << standin::read(dir.path / L"output.txt").value_or("");

  auto while_alive = acquire_instance({}, id, {"C:\\", {"uno"}}, nullptr);
  EXPECT_THAT(while_alive, Became<HandedOver>());

  holder.kill();
  auto after = acquire_instance({}, id, {"C:\\", {"dos"}}, nullptr, 2s);
  EXPECT_THAT(after, Became<PrimaryInstance>());
}

TEST(SingleInstanceWin, APipeThatSomebodyMadeFirstIsRefusedNotJoined) {
  const std::string id = fresh_id();
  auto name = instance::pipe_name(id);
  ASSERT_TRUE(name) << name.error();
  // The squatter's pipe lets a second instance be made, so only the flag that
  // asks for the first instance stops us from serving beside it.
  HANDLE squatter = ::CreateNamedPipeW(name->c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                       PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << ::GetLastError();
  EXPECT_THAT(acquire_instance({}, id, {"C:\\", {}}, nullptr), ErrorContains("instance pipe"));
  ::CloseHandle(squatter);

  // Nothing of the failed start stays behind.
  auto next = acquire_instance({}, id, {"C:\\", {}}, nullptr);
  EXPECT_THAT(next, Became<PrimaryInstance>());
}

TEST(SingleInstanceWin, AMutexHolderThatNeverAnswersIsReportedNotJoined) {
  const std::string id = fresh_id();
  auto name = instance::mutex_name(id);
  ASSERT_TRUE(name) << name.error();
  // Holds the mutex without a pipe, like an instance of ours that hangs at
  // start (which sets its user as the owner: an elevated token's default
  // owner is the Administrators group).
  SECURITY_ATTRIBUTES mine{sizeof mine, nullptr, FALSE};
  const std::wstring sddl =
      L"O:" + os::path_from_utf8(os::testing::current_user_sid_text()).wstring();
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      sddl.c_str(), SDDL_REVISION_1, &mine.lpSecurityDescriptor, nullptr));
  HANDLE held = ::CreateMutexW(&mine, FALSE, name->c_str());
  ::LocalFree(mine.lpSecurityDescriptor);
  ASSERT_NE(held, nullptr);
  auto later = acquire_instance({}, id, {"C:\\", {}}, nullptr, 300ms);
  ::CloseHandle(held);
  EXPECT_THAT(later, Became<NoAnswer>());
}

TEST(SingleInstanceWin, TheObjectsAreNamedForThisUserAndOpenToThisUserAlone) {
  const std::string id = fresh_id();
  const std::wstring sid = os::path_from_utf8(os::testing::current_user_sid_text()).wstring();
  auto mutex = instance::mutex_name(id);
  auto pipe = instance::pipe_name(id);
  ASSERT_TRUE(mutex && pipe);
  EXPECT_EQ(*mutex, L"Local\\" + os::path_from_utf8(id).wstring() + L"-" + sid);
  EXPECT_EQ(pipe->rfind(L"\\\\.\\pipe\\" + os::path_from_utf8(id).wstring() + L"-" + sid + L"-", 0),
            0u);

  auto primary = acquire_instance({}, id, {"C:\\", {}}, nullptr);
  ASSERT_THAT(primary, Became<PrimaryInstance>());
  // Wine keeps the security of kernel objects, unlike that of files. Opening
  // the pipe makes a client that leaves without a message, which the running
  // instance passes over.
  HANDLE objects[] = {
      ::OpenMutexW(READ_CONTROL, FALSE, mutex->c_str()),
      ::CreateFileW(pipe->c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
  for (HANDLE object : objects) {
    ASSERT_TRUE(object != nullptr && object != INVALID_HANDLE_VALUE) << ::GetLastError();
    const os::testing::Dacl dacl = os::testing::dacl_of_object(object, SE_KERNEL_OBJECT);
    ::CloseHandle(object);
    ASSERT_TRUE(dacl.read);
    EXPECT_TRUE(dacl.present);
    EXPECT_TRUE(dacl.protected_);
    EXPECT_EQ(dacl.allowed, (std::multiset<std::string>{os::testing::current_user_sid_text()}));
    EXPECT_EQ(dacl.denied, 0u);
  }

  // The folder means nothing to the names: it is given back as it came.
  EXPECT_EQ(instance_folder(id, std::nullopt, L"C:\\temp\\x"), fs::path(L"C:\\temp\\x"));
  for (std::string_view bad : {"", "a\\b", "Global\\x", ".hidden"})
    EXPECT_FALSE(instance_folder(bad, std::nullopt, L"C:\\temp"));
}

}  // namespace
}  // namespace platform
