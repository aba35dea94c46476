// A fresh folder for a test, with everything in it removed at scope end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tarvelo::testing {

// A name with ñ, é and U+1F600 (outside the BMP: a surrogate pair in UTF-16),
// for folders and files whose names must survive every conversion. UTF-8.
inline const std::string kOddName =
    "Pe\xC3\xB1"
    "a \xC3\xA9 \xF0\x9F\x98\x80";

// Removes `path` and everything under it, going on past what cannot be removed
// and trying again a few times; what is left after about 2 s stays. Tests use it
// instead of std::filesystem::remove_all, which can spin for good under mingw.
void remove_tree(const std::filesystem::path& path);

class TempDir {
 public:
  // <temporary folder>/<prefix>-<random hex>, `prefix` in UTF-8; owner-only
  // on POSIX, as private as the user's temporary folder on Windows. A folder
  // that cannot be made fails the test and leaves `path` empty.
  explicit TempDir(std::string_view prefix = "tarvelo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path path;
};

// A fixture whose every test gets its own folder `dir_`.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir temp_;
  const std::filesystem::path& dir_ = temp_.path;
};

}  // namespace tarvelo::testing
