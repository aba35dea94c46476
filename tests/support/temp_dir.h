// A fresh folder for a test, with everything in it removed at scope end.
#pragma once

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace tarvelo::testing {

class TempDir {
 public:
  // <temporary folder>/<prefix>-<random hex>, owner-only; a folder that cannot
  // be made fails the test and leaves `path` empty.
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
