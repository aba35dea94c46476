/*
 * Builds a throwaway folder tree with a copy of the program in it, and derives the paths and
 * environment that keep a shell started from it inside that tree. The object owns the tree: moving
 * hands it over and the destructor deletes it, so it must outlive any process that uses it.
 */
#include "tests/support/installation.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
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
  std::string pattern = (os::temp_dir() / "tarvelo-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    return std::unexpected("mkdtemp: " + pattern);
  // From here on the object owns the folder, and each early return below removes it again.
  Installation made{fs::path(pattern)};
  std::error_code error;
  for (const fs::path& dir : {made.appdata(), made.xdg_data_home(), made.home(), made.programdata(),
                              made.tmpdir(), made.install_dir()}) {
    fs::create_directories(dir, error);
    if (error)
      return std::unexpected(dir.string() + ": " + error.message());
  }
  // The platform's lock and socket live here; it must be private.
  fs::create_directory(made.xdg_runtime_dir(), error);
  fs::permissions(made.xdg_runtime_dir(), fs::perms::owner_all, error);
  fs::copy_file(program, made.program(), error);
  if (error)
    return std::unexpected("copying " + program.string() + ": " + error.message());
  return made;
}

Installation::Installation(Installation&& other) noexcept : root_(std::move(other.root_)) {
  // A moved-from path has no guaranteed value; clearing it keeps the source's destructor from
  // deleting the new owner's folder.
  other.root_.clear();
}

Installation::~Installation() {
  if (root_.empty())
    return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path Installation::startup_log() const {
  return appdata() / "com.tarvelo.app" / "startup.log";
}

fs::path Installation::app_data_dir() const {
  return xdg_data_home() / "com.tarvelo.app";
}

Env Installation::environment(const std::string& display) const {
  const std::string path = std::string(TARVELO_SOURCE_DIR) + "/tools/standins:" +
                           os::get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  return {
      {"APPDATA", appdata().string()},
      {"XDG_DATA_HOME", xdg_data_home().string()},
      {"XDG_CONFIG_HOME", (home() / ".config").string()},
      {"XDG_CACHE_HOME", (home() / ".cache").string()},
      {"XDG_STATE_HOME", (home() / ".local" / "state").string()},
      {"XDG_RUNTIME_DIR", xdg_runtime_dir().string()},
      {"HOME", home().string()},
      {"PROGRAMDATA", programdata().string()},
      {"TMPDIR", tmpdir().string()},
      {"DISPLAY", display},
      {"PATH", path},
  };
}

std::string read_file(const fs::path& path) {
  // A missing file yields an empty string, so callers can poll for a log that does not exist yet.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tarvelo::e2e
