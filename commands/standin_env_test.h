// A fresh temporary home for tests that run the stand-ins: every data folder,
// the stand-ins' record folder and PATH point into it while it lives.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvelo::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class StandinEnv {
 public:
  StandinEnv() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvelo-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (auto dir : {"bin", "log", "tmp", "appdata", "home", "data", "runtime", "programdata"})
      std::filesystem::create_directories(root_ / dir);
    set("TARVELO_STANDIN_LOG", root_ / "log");
    set("APPDATA", root_ / "appdata");
    set("HOME", root_ / "home");
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_RUNTIME_DIR", root_ / "runtime");
    set("PROGRAMDATA", root_ / "programdata");
    set("TMPDIR", root_ / "tmp");
    // Node and the shell utilities stay reachable; nothing else of the system.
    set("PATH", (root_ / "bin").string() + ":/usr/local/bin:/usr/bin:/bin");
  }
  ~StandinEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  StandinEnv(const StandinEnv&) = delete;
  StandinEnv& operator=(const StandinEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path log_dir() const { return root_ / "log"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }

  // Puts the stand-in of that name from the source tree on PATH.
  void add_standin(const std::string& name) const {
    std::filesystem::create_symlink(standin(name), bin() / name);
  }
  static std::filesystem::path standin(const std::string& name) {
    return std::filesystem::path(TARVELO_SOURCE_DIR) / "tools" / "standins" / name;
  }

  // The stand-in's records, one JSON object a call.
  std::vector<nlohmann::json> calls(const std::string& name) const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log_dir() / (name + ".jsonl")));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty())
        out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // For launchers the shell does not wait for: polls for a bounded time.
  std::vector<nlohmann::json> await_calls(const std::string& name, std::size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto found = calls(name);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      found = calls(name);
    }
    return found;
  }
  void configure(const std::string& name, const nlohmann::json& config) const {
    write_file(log_dir() / (name + ".json"), config.dump());
  }
  std::string startup_log() const {
    return read_file(root_ / "appdata" / "com.tarvelo.app" / "startup.log");
  }

 private:
  void set(const std::string& name, const std::filesystem::path& value) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarvelo::testing
