// The POSIX rule's lock file and folder.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/expected_matchers.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using ::tarvelo::testing::IsOk;
using ::tarvelo::testing::TempDir;

namespace fs = std::filesystem;

constexpr std::string_view kId = "com.example.test";

TEST(SingleInstance, ALockHolderThatNeverAnswersIsReportedNotJoined) {
  TempDir dir;
  // Holds the lock without a listener, like an instance that hangs at start.
  int fd = ::open((dir.path / (std::string(kId) + ".lock")).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file description, so this lock also blocks the separate open inside
  // acquire_instance, though both are in one process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // No socket file exists, so each hand-over fails at connect and is retried every 50 ms until the
  // 300 ms are over.
  auto later = acquire_instance(dir.path, kId, {"/", {}}, nullptr, std::chrono::milliseconds(300));
  ::close(fd);
  // Silence is an ordinary outcome in the result, not an error.
  ASSERT_THAT(later, IsOk());
  EXPECT_TRUE(std::holds_alternative<NoAnswer>(*later));
}

TEST(SingleInstance, FolderIsTheRuntimeFolderOrAPrivateOneInTemp) {
  TempDir runtime;
  ::chmod(runtime.path.c_str(), 0700);
  // The temp folder given here does not matter as long as the runtime folder is accepted.
  auto chosen = instance_folder(kId, runtime.path.string(), "/nonexistent");
  ASSERT_THAT(chosen, IsOk());
  EXPECT_EQ(*chosen, runtime.path);

  TempDir temp;
  fs::path expected = temp.path / (std::string(kId) + "-" + std::to_string(::geteuid()));
  // The second round finds the folder made by the first, so this also covers reusing an existing
  // one.
  for (std::optional<std::string> unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto fallback = instance_folder(kId, unset, temp.path);
    ASSERT_THAT(fallback, IsOk());
    EXPECT_EQ(*fallback, expected);
    struct stat st {};
    // lstat does not follow links, so the mode checked is that of the entry itself.
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A runtime folder open to others is passed over for the private one.
  TempDir shared;
  ::chmod(shared.path.c_str(), 0777);
  auto passed_over = instance_folder(kId, shared.path.string(), temp.path);
  ASSERT_TRUE(passed_over);
  EXPECT_EQ(*passed_over, expected);
}

TEST(SingleInstance, RefusesWhatAnotherUserPlacedInTemp) {
  TempDir temp;
  // Must match the name instance_folder builds, or the entries planted below would not be in its
  // way.
  fs::path name = temp.path / (std::string(kId) + "-" + std::to_string(::geteuid()));
  TempDir elsewhere;

  fs::create_directory_symlink(elsewhere.path, name);
  EXPECT_FALSE(instance_folder(kId, std::nullopt, temp.path));
  // The link's target must stay untouched as well.
  EXPECT_TRUE(fs::is_empty(elsewhere.path));
  fs::remove(name);

  // A real folder of our own this time, refused for its mode alone.
  fs::create_directory(name);
  ::chmod(name.c_str(), 0777);
  EXPECT_FALSE(instance_folder(kId, std::nullopt, temp.path));
  ::chmod(name.c_str(), 0700);

  // Changing the owner needs root. The mode is back at 0700 by now, which leaves the owner as the
  // reason to refuse.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(instance_folder(kId, std::nullopt, temp.path));
  }
}

TEST(SingleInstance, RefusesALinkedLockFileAndOddIdentifiers) {
  TempDir dir;
  TempDir elsewhere;
  // The target does not exist: an open that followed the link would create it, which the check two
  // lines down would notice.
  fs::create_symlink(elsewhere.path / "target", dir.path / (std::string(kId) + ".lock"));
  EXPECT_FALSE(acquire_instance(dir.path, kId, {"/", {}}, nullptr));
  EXPECT_FALSE(fs::exists(elsewhere.path / "target"));
  // "a/b" contains a slash, ".hidden" starts with a dot, and "../x" does both.
  for (std::string_view id : {"", "../x", "a/b", ".hidden"}) {
    SCOPED_TRACE(std::string(id));
    EXPECT_FALSE(instance_folder(id, std::nullopt, dir.path));
    EXPECT_FALSE(acquire_instance(dir.path, id, {"/", {}}, nullptr));
  }
}

}  // namespace
}  // namespace platform
