// A temporary installation of the shell for end-to-end tests: every data
// folder of the environment points into one fresh folder, and the program is
// copied into an install folder of its own (its resource folder), so a test
// can put node-portable/ or RawPrint.exe beside it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarvelo::e2e {

using Env = std::vector<std::pair<std::string, std::string>>;

// The built program, and the test build with its fault switch beside the tests.
std::filesystem::path built_program();
std::filesystem::path built_fault_program();

class Installation {
 public:
  // Copies `program` into <root>/install/Tarvelo.
  static std::expected<Installation, std::string> create(
      const std::filesystem::path& program = built_program());
  Installation(Installation&&) noexcept;
  Installation& operator=(Installation&&) = delete;
  ~Installation();  // removes the whole folder

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path appdata() const { return root_ / "appdata"; }
  std::filesystem::path xdg_data_home() const { return root_ / "xdg-data"; }
  std::filesystem::path xdg_runtime_dir() const { return root_ / "xdg-runtime"; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path programdata() const { return root_ / "programdata"; }
  std::filesystem::path tmpdir() const { return root_ / "tmp"; }
  std::filesystem::path install_dir() const { return root_ / "install"; }
  std::filesystem::path program() const { return install_dir() / "Tarvelo"; }
  // %APPDATA%\com.tarvelo.app\startup.log
  std::filesystem::path startup_log() const;
  // The platform's application data folder: XDG data home and the identifier.
  std::filesystem::path app_data_dir() const;

  // The environment for the shell: the data folders above, DISPLAY, and PATH
  // with tools/standins first.
  Env environment(const std::string& display) const;

 private:
  explicit Installation(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// The whole file, or empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace tarvelo::e2e
