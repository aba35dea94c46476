/*
 * Builds the folders of a test installation and reads back what the programs run in it left there.
 * Log lines and call records are read from disk anew at each query, so a test sees what has been
 * written up to then. StandinEnv adds the process's own environment on top, set from the same
 * folders.
 */
#include "tests/support/test_home.h"

#include <chrono>
#include <sstream>
#include <system_error>
#include <thread>

#include "os/text.h"
#include "tests/support/files.h"

namespace tarvelo::testing {

namespace fs = std::filesystem;

TestHome::TestHome(std::string_view prefix) : root_(prefix) {
  std::error_code ignored;
  // Errors are dropped here, so a folder that could not be made shows up only when something uses
  // it.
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

std::vector<std::string> TestHome::log() const {
  std::vector<std::string> out;
  for (auto& line : lines_of(startup_log())) {
    // Cuts after the first "] ": "[12:00] ready" becomes "ready". A line without that mark is kept
    // whole.
    auto at = line.find("] ");
    out.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return out;
}

std::vector<nlohmann::json> TestHome::calls(const std::string& name) const {
  std::vector<nlohmann::json> out;
  // Blank lines are passed over because parse throws on empty text.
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
  // Returns as soon as `count` records are there, otherwise after about 10 s with those found. The
  // result may hold fewer or more than `count`, so the caller checks its size.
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

// The base class is built first, so the folders exist before the variables name them. On
// destruction env_ goes first and the folders after it.
StandinEnv::StandinEnv(Standins which, std::string_view prefix) : TestHome(prefix) {
  for (const auto& [name, value] : environment(which))
    env_.set(name, value);
}

void StandinEnv::set(const std::string& name, const fs::path& value) {
  env_.set(name, os::path_to_utf8(value));
}

void StandinEnv::unset(const std::string& name) {
  env_.unset(name);
}

}  // namespace tarvelo::testing
