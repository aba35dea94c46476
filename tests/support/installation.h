// A temporary installation of the shell for end-to-end tests: a test home
// (every data folder of the environment points into one fresh folder), and
// the program copied into an install folder of its own (its resource folder),
// so a test can put node-portable/ or RawPrint.exe beside it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo::e2e {

using testing::Env;
using testing::read_file;

// The built program, and the test build with its fault switch beside the tests.
std::filesystem::path built_program();
std::filesystem::path built_fault_program();

class Installation {
 public:
  // Copies `program` into <root>/install/Tarvelo.
  static std::expected<Installation, std::string> create(
      const std::filesystem::path& program = built_program());
  Installation(Installation&&) noexcept = default;
  Installation& operator=(Installation&&) = delete;
  ~Installation() = default;  // the test home removes the whole folder

  const testing::TestHome& folders() const { return *home_; }
  const std::filesystem::path& root() const { return home_->root(); }
  std::filesystem::path appdata() const { return home_->appdata(); }
  std::filesystem::path xdg_data_home() const { return home_->xdg_data_home(); }
  std::filesystem::path xdg_runtime_dir() const { return home_->xdg_runtime_dir(); }
  std::filesystem::path home() const { return home_->home(); }
  std::filesystem::path programdata() const { return home_->programdata(); }
  std::filesystem::path tmpdir() const { return home_->tmpdir(); }
  std::filesystem::path standin_log() const { return home_->standin_log(); }
  std::filesystem::path install_dir() const { return root() / "install"; }
  std::filesystem::path program() const { return install_dir() / "Tarvelo"; }
  std::filesystem::path startup_log() const { return home_->startup_log(); }
  std::filesystem::path app_data_dir() const { return home_->app_data_dir(); }

  // Links the stand-ins of the bundled backend (node-portable/, app/) into
  // the install folder, where the shell looks for them.
  std::expected<void, std::string> add_backend_standins() const;

  // The environment for the shell: the test home's, DISPLAY, and PATH with
  // tools/standins in front of this process's own.
  Env environment(const std::string& display) const;

 private:
  explicit Installation(std::unique_ptr<testing::TestHome> home) : home_(std::move(home)) {}
  std::unique_ptr<testing::TestHome> home_;
};

}  // namespace tarvelo::e2e
