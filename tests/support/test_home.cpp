#include "tests/support/test_home.h"

#include <chrono>
#include <sstream>
#include <system_error>
#include <thread>

#include "tests/support/files.h"

namespace tarvelo::testing {

namespace fs = std::filesystem;

TestHome::TestHome(std::string_view prefix) : root_(prefix) {
  std::error_code ignored;
  for (const fs::path& dir :
       {appdata(), programdata(), xdg_data_home(), home(), tmpdir(), standin_log(), bin()})
    fs::create_directories(dir, ignored);
  // The platform's lock and socket live here; it must be private.
  fs::create_directory(xdg_runtime_dir(), ignored);
  fs::permissions(xdg_runtime_dir(), fs::perms::owner_all, ignored);
}

fs::path TestHome::startup_log() const {
  return appdata() / "com.tarvelo.app" / "startup.log";
}

fs::path TestHome::app_data_dir() const {
  return xdg_data_home() / "com.tarvelo.app";
}

std::vector<std::string> TestHome::log() const {
  std::vector<std::string> out;
  for (auto& line : lines_of(startup_log())) {
    auto at = line.find("] ");
    out.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return out;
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

std::vector<nlohmann::json> TestHome::calls(const std::string& name) const {
  std::vector<nlohmann::json> out;
  for (const std::string& line : lines_of(standin_log() / (name + ".jsonl")))
    if (!line.empty())
      out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<std::string> TestHome::runs(const std::string& name) const {
  return lines_of(standin_log() / (name + ".log"));
}

std::vector<nlohmann::json> TestHome::await_calls(const std::string& name,
                                                  std::size_t count) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto found = calls(name);
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = calls(name);
  }
  return found;
}

void TestHome::configure(const std::string& name, const nlohmann::json& config) const {
  write_file(standin_log() / (name + ".json"), config.dump());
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

StandinEnv::StandinEnv(Standins which) {
  for (const auto& [name, value] : environment(which))
    env_.set(name, value);
}

void StandinEnv::set(const std::string& name, const fs::path& value) {
  env_.set(name, value.string());
}

void StandinEnv::unset(const std::string& name) {
  env_.unset(name);
}

}  // namespace tarvelo::testing
