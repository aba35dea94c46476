// The stand-in environment: the data folders of a test installation under one
// fresh folder, the stand-ins of the Windows programs on PATH, and the records
// they keep of how they were called.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tarvelo::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

// Which stand-ins a test home puts on PATH: those a test links into bin()
// with add_standin, or every one of tools/standins as well.
enum class Standins { chosen, all };

class TestHome {
 public:
  explicit TestHome(std::string_view prefix = "tarvelo-test");

  const std::filesystem::path& root() const { return root_.path; }
  std::filesystem::path appdata() const { return root() / "appdata"; }
  std::filesystem::path programdata() const { return root() / "programdata"; }
  // Where PROGRAMDATA's Tarvelo folder and postgres.json lie.
  std::filesystem::path tarvelo_programdata() const { return programdata() / "Tarvelo"; }
  std::filesystem::path xdg_data_home() const { return root() / "xdg-data"; }
  std::filesystem::path xdg_runtime_dir() const { return root() / "xdg-runtime"; }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path tmpdir() const { return root() / "tmp"; }
  // TARVELO_STANDIN_LOG: the stand-ins' records and the files that steer them.
  std::filesystem::path standin_log() const { return root() / "standin-log"; }
  // First on PATH.
  std::filesystem::path bin() const { return root() / "bin"; }
  // A fixed folder that does not exist, for the fallback branch.
  std::filesystem::path absent_fixed_dir() const { return root() / "fixed-absent"; }
  // %APPDATA%\com.tarvelo.app\startup.log
  std::filesystem::path startup_log() const;
  // The platform's application data folder: XDG data home and the identifier.
  std::filesystem::path app_data_dir() const;
  // The start-up log's messages, stamps taken off.
  std::vector<std::string> log() const;

  // The stand-in of that name in the source tree, and their folder.
  static std::filesystem::path standin(const std::string& name);
  static std::filesystem::path standins_dir();
  // Links the stand-in of that name into bin().
  void add_standin(const std::string& name) const;

  // The records of the stand-ins that keep one JSON object a call
  // (<name>.jsonl), and of those that keep their arguments a line (<name>.log).
  std::vector<nlohmann::json> calls(const std::string& name) const;
  std::vector<std::string> runs(const std::string& name) const;
  // For launchers that nobody waits for: polls a bounded time for `count` calls.
  std::vector<nlohmann::json> await_calls(const std::string& name, std::size_t count) const;
  // What the stand-in of that name reads as its settings (<name>.json).
  void configure(const std::string& name, const nlohmann::json& config) const;

  // The environment that points a program at these folders, PATH with bin()
  // first, then the stand-ins (`which`), then the system's own folders.
  Env environment(Standins which) const;

 private:
  TempDir root_;
};

// A test home that this process's environment points into while it lives.
class StandinEnv : public TestHome {
 public:
  // `prefix` names the home's folder (UTF-8), as TestHome's.
  explicit StandinEnv(Standins which = Standins::chosen, std::string_view prefix = "tarvelo-test");

  // Changes a variable for the home's life.
  void set(const std::string& name, const std::filesystem::path& value);
  void unset(const std::string& name);

 private:
  ScopedEnv env_;
};

}  // namespace tarvelo::testing
