#include "tests/support/installation.h"

#include <system_error>

#include "os/system.h"

namespace tarvelo::e2e {

namespace fs = std::filesystem;

fs::path built_program() {
  return fs::path(TARVELO_BINARY_DIR) / "Tarvelo";
}

fs::path built_fault_program() {
  return fs::path(TARVELO_BINARY_DIR) / "tests" / "Tarvelo_faults";
}

std::expected<Installation, std::string> Installation::create(const fs::path& program) {
  auto home = std::make_unique<testing::TestHome>("tarvelo-e2e");
  if (home->root().empty())
    return std::unexpected("no temporary folder for the installation");
  Installation made(std::move(home));
  std::error_code error;
  fs::create_directories(made.install_dir(), error);
  if (error)
    return std::unexpected(made.install_dir().string() + ": " + error.message());
  fs::copy_file(program, made.program(), error);
  if (error)
    return std::unexpected("copying " + program.string() + ": " + error.message());
  return made;
}

std::expected<void, std::string> Installation::add_backend_standins() const {
  for (const char* name : {"node-portable", "app"}) {
    std::error_code error;
    fs::create_directory_symlink(testing::TestHome::standin(name), install_dir() / name, error);
    if (error)
      return std::unexpected(std::string(name) + ": " + error.message());
  }
  return {};
}

Env Installation::environment(const std::string& display) const {
  Env env = home_->environment(testing::Standins::all);
  const std::string path = testing::TestHome::standins_dir().string() + ":" +
                           os::get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  for (auto& [name, value] : env)
    if (name == "PATH")
      value = path;
  env.emplace_back("DISPLAY", display);
  return env;
}

}  // namespace tarvelo::e2e
