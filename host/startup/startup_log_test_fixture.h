// The start-up log's tests on both systems: each gets its own temporary
// folder, with APPDATA and the system's temporary folder in it.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "os/text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {

class StartupLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(root_ / "tmp");
    // POSIX reads the first, Windows the other two.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"})
      env_.set(name, os::path_to_utf8(root_ / "tmp"));
    env_.set("APPDATA", os::path_to_utf8(root_ / "appdata"));
  }
  // Out of the folder before it goes: Windows removes no working folder.
  void TearDown() override { std::filesystem::current_path(cwd_); }
  std::filesystem::path appdata_log() const {
    return root_ / "appdata" / "com.tarvelo.app" / "startup.log";
  }
  std::filesystem::path temp_log() const {
    return root_ / "tmp" / "com.tarvelo.app" / "startup.log";
  }

  const std::filesystem::path cwd_ = std::filesystem::current_path();
  testing::TempDir temp_{"startup-log-test"};
  const std::filesystem::path& root_ = temp_.path;
  testing::ScopedEnv env_;
};

}  // namespace tarvelo
