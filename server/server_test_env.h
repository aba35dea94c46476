// For the server tests: a fresh folder that every data folder, the stand-ins'
// record folder and PATH point into while it lives, and the lock that keeps
// tests using 127.0.0.1:3000 apart.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/port3000_lock.h"

namespace tarvelo::server_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// One JSON value per line, as the stand-ins record their runs; a line that is
// not JSON is kept as a discarded value.
inline std::vector<nlohmann::json> json_lines(const fs::path& path) {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines_of(path))
    out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

// The start-up log's messages, stamps taken off.
inline std::vector<std::string> log_messages(const fs::path& appdata) {
  std::vector<std::string> out;
  for (auto& line : lines_of(appdata / "com.tarvelo.app" / "startup.log")) {
    auto at = line.find("] ");
    out.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return out;
}

using Port3000Lock = tarvelo::testing::Port3000Lock;

class TestHome {
 public:
  TestHome() {
    std::string pattern = "/tmp/tarvelo-server-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    for (const char* dir :
         {"appdata", "programdata", "tmp", "home", "xdg", "runtime", "standin", "fixed-absent"})
      fs::create_directories(root_ / dir);
    fs::remove(root_ / "fixed-absent");
    set("APPDATA", root_ / "appdata");
    set("PROGRAMDATA", root_ / "programdata");
    set("TMPDIR", root_ / "tmp");
    set("HOME", root_ / "home");
    set("XDG_DATA_HOME", root_ / "xdg");
    set("XDG_RUNTIME_DIR", root_ / "runtime");
    set("TARVELO_STANDIN_LOG", root_ / "standin");
    const std::string standins = std::string(TARVELO_SOURCE_DIR) + "/tools/standins";
    set("PATH", standins + ":/usr/local/bin:/usr/bin:/bin");
  }
  ~TestHome() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  void set(const std::string& name, const fs::path& value) {
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    set(name, "");
    ::unsetenv(name.c_str());
  }

  const fs::path& root() const { return root_; }
  fs::path appdata() const { return root_ / "appdata"; }
  fs::path standin() const { return root_ / "standin"; }
  // Where PROGRAMDATA's Tarvelo folder and postgres.json lie.
  fs::path tarvelo_programdata() const { return root_ / "programdata" / "Tarvelo"; }
  // A fixed folder that does not exist, for the fallback branch.
  fs::path absent_fixed_dir() const { return root_ / "fixed-absent"; }
  std::vector<std::string> log() const { return log_messages(appdata()); }
  std::vector<std::string> sc_runs() const { return lines_of(standin() / "sc.exe.log"); }
  std::vector<std::string> icacls_runs() const { return lines_of(standin() / "icacls.exe.log"); }

 private:
  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tarvelo::server_test
