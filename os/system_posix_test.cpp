#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include "os/random.h"
#include "os/system.h"
#include "tests/support/expected_matchers.h"

namespace {

using ::tarvelo::testing::ErrorContains;
using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;

class SystemTest : public ::testing::Test {
 protected:
  tarvelo::testing::TempDir temp_{"tarvelo-os"};
  const fs::path& dir_ = temp_.path;
};

TEST_F(SystemTest, EnvironmentTellsUnsetFromEmpty) {
  tarvelo::testing::ScopedEnv env;
  env.unset("TARVELO_OS_SYS");
  EXPECT_FALSE(os::get_env("TARVELO_OS_SYS"));
  env.set("TARVELO_OS_SYS", "");
  EXPECT_EQ(os::get_env("TARVELO_OS_SYS"), "");

  env.set("TMPDIR", dir_.string());
  EXPECT_EQ(os::temp_dir(), dir_);

  auto exe = os::current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "tarvelo_os_tests");
}

TEST_F(SystemTest, PrivateFolderIsCreatedOwnerOnly) {
  ::umask(0);
  fs::path nested = dir_ / "a" / "b" / "c";
  auto r = os::ensure_private_dir(nested);
  ::umask(022);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(tarvelo::testing::mode_of(nested), 0700u);
  EXPECT_EQ(tarvelo::testing::mode_of(dir_ / "a"), 0700u);
  EXPECT_TRUE(os::ensure_private_dir(nested));
  EXPECT_TRUE(os::ensure_private_dir(nested.string() + "/"));
}

TEST_F(SystemTest, PrivateFolderRefusesWhatOthersCouldControl) {
  fs::path real = dir_ / "real";
  fs::create_directory(real);
  fs::permissions(real, fs::perms::owner_all);
  fs::create_directory_symlink(real, dir_ / "link");
  fs::path open_dir = dir_ / "open";
  fs::create_directory(open_dir);
  fs::permissions(open_dir, fs::perms::all);
  std::ofstream(dir_ / "file") << "x";
  fs::path foreign = dir_ / "foreign";
  fs::create_directory(foreign);
  fs::permissions(foreign, fs::perms::owner_all);
  const bool can_chown = ::chown(foreign.c_str(), 65534, 65534) == 0;

  for (fs::path p : {dir_ / "link", dir_ / "link/", open_dir, dir_ / "file"}) {
    SCOPED_TRACE(p.string());
    auto r = os::ensure_private_dir(p);
    EXPECT_THAT(r, ErrorContains(p.lexically_normal().string().substr(0, dir_.string().size())));
  }
  if (can_chown) {
    EXPECT_FALSE(os::ensure_private_dir(foreign));
  }
}

TEST_F(SystemTest, AtomicWriteKeepsTheModeAndOwnerOfTheFileItReplaces) {
  fs::path target = dir_ / "modo.json";
  ::umask(077);
  auto r = os::write_file_atomic(target, "uno");
  ::umask(022);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(tarvelo::testing::mode_of(target), 0644u) << "a new file";
  for (unsigned mode : {0600u, 0664u, 0400u}) {
    SCOPED_TRACE(mode);
    ::chmod(target.c_str(), mode);
    ASSERT_TRUE(os::write_file_atomic(target, "dos"));
    EXPECT_EQ(tarvelo::testing::read_file(target), "dos");
    EXPECT_EQ(tarvelo::testing::mode_of(target), mode);
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(os::write_file_atomic(target, "ajeno"));
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }

  // A file of secrets gets exactly its mode and stays ours, whatever stood there.
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(os::write_file_atomic(target, "secreto", 0600));
  EXPECT_EQ(tarvelo::testing::mode_of(target), 0600u);
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A link of this user is written through and stays a link; the old content
// never replaces the link as a copy of its own.
TEST_F(SystemTest, AtomicWriteGoesThroughALinkOfThisUser) {
  fs::create_directory(dir_ / "real");
  const fs::path real = dir_ / "real" / "modo.json";
  std::ofstream(real) << "viejo";
  ::chmod(real.c_str(), 0600);
  const fs::path link = dir_ / "modo.json";
  fs::create_symlink("real/modo.json", link);
  const fs::path chain = dir_ / "chain.json";
  fs::create_symlink(link, chain);

  for (const fs::path& p : {link, chain}) {
    SCOPED_TRACE(p.string());
    auto r = os::write_file_atomic(p, "nuevo " + p.filename().string());
    ASSERT_THAT(r, IsOk());
    EXPECT_TRUE(fs::is_symlink(p));
    EXPECT_EQ(tarvelo::testing::read_file(real), "nuevo " + p.filename().string());
    EXPECT_EQ(tarvelo::testing::mode_of(real), 0600u);
  }
  const fs::path dangling = dir_ / "impresora.json";
  fs::create_symlink(dir_ / "real" / "impresora.json", dangling);
  ASSERT_TRUE(os::write_file_atomic(dangling, "primera"));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(tarvelo::testing::read_file(dir_ / "real" / "impresora.json"), "primera");

  fs::create_symlink(dir_ / "b", dir_ / "a");
  fs::create_symlink(dir_ / "a", dir_ / "b");
  EXPECT_FALSE(os::write_file_atomic(dir_ / "a", "bucle"));

  if (::geteuid() == 0) {
    const fs::path foreign = dir_ / "foreign.json";
    fs::create_symlink(real, foreign);
    ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
    auto refused = os::write_file_atomic(foreign, "ajeno");
    EXPECT_THAT(refused, ErrorContains("enlace simbólico"));
    EXPECT_TRUE(fs::is_symlink(foreign));
    EXPECT_EQ(tarvelo::testing::read_file(real), "nuevo chain.json");
  }
  std::set<std::string> names;
  for (const fs::path& folder : {dir_, dir_ / "real"}) {
    for (auto& e : fs::directory_iterator(folder))
      names.insert(e.path().filename());
  }
  for (const std::string& name : names)
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(SystemTest, AtomicWriteFailureKeepsTheOldFile) {
  fs::path target = dir_ / "keep.txt";
  std::ofstream(target) << "viejo";
  // Renaming a file over a folder fails after the temporary was written.
  fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  std::ofstream(folder / "inside") << "x";
  auto r = os::write_file_atomic(folder, "nuevo");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(os::write_file_atomic(dir_ / "missing" / "x.txt", "nuevo"));
  EXPECT_EQ(tarvelo::testing::read_file(target), "viejo");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir_))
    names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"keep.txt", "folder"}));
}

// Whole regular files come back byte for byte; anything else that stands
// under the name reads as nothing, and a pipe with no writer does not hang.
TEST_F(SystemTest, ReadsWholeRegularFilesOnly) {
  std::string big(200000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7)
    big[i] = static_cast<char>(i % 256);
  std::ofstream(dir_ / "big.bin", std::ios::binary) << big;
  std::ofstream(dir_ / "empty");
  fs::create_symlink(dir_ / "big.bin", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::ofstream(dir_ / "locked") << "x";
  ::chmod((dir_ / "locked").c_str(), 0);
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"big.bin", big},
      {"empty", ""},
      {"link", big},
      {"missing", {}},
      {"folder", {}},
      {"fifo", {}},
      {"locked", root ? std::optional<std::string>("x") : std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = os::read_regular_file(dir_ / c.name);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_TRUE(*got == *c.expected) << got->size() << " bytes";
    }
  }
}

}  // namespace
