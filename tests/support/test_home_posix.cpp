#include "tests/support/test_home.h"

namespace tarvelo::testing {

namespace fs = std::filesystem;

fs::path TestHome::app_data_dir() const {
  return xdg_data_home() / "com.tarvelo.app";
}

fs::path TestHome::standins_dir() {
  return fs::path(TARVELO_SOURCE_DIR) / "tools" / "standins";
}

fs::path TestHome::standin(const std::string& name) {
  return standins_dir() / name;
}

void TestHome::add_standin(const std::string& name) const {
  fs::create_symlink(standin(name), bin() / name);
}

Env TestHome::environment(Standins which) const {
  std::string path = bin().string() + ":";
  if (which == Standins::all)
    path += standins_dir().string() + ":";
  // Node and the shell utilities stay reachable; nothing else of the system.
  path += "/usr/local/bin:/usr/bin:/bin";
  return {
      {"APPDATA", appdata().string()},
      {"PROGRAMDATA", programdata().string()},
      {"XDG_DATA_HOME", xdg_data_home().string()},
      {"XDG_CONFIG_HOME", (home() / ".config").string()},
      {"XDG_CACHE_HOME", (home() / ".cache").string()},
      {"XDG_STATE_HOME", (home() / ".local" / "state").string()},
      {"XDG_RUNTIME_DIR", xdg_runtime_dir().string()},
      {"HOME", home().string()},
      {"TMPDIR", tmpdir().string()},
      {"TARVELO_STANDIN_LOG", standin_log().string()},
      {"PATH", path},
  };
}

}  // namespace tarvelo::testing
