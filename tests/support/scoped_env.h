// Environment variables a test changes for its own process, each put back as
// it was when the ScopedEnv ends.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tarvelo::testing {

void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tarvelo::testing
