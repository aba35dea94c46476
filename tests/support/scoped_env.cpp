#include "tests/support/scoped_env.h"

#include "os/system.h"

namespace tarvelo::testing {

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      set_env(name, *value);
    else
      unset_env(name);
  }
}

void ScopedEnv::remember(const std::string& name) {
  if (!saved_.contains(name))
    saved_[name] = os::get_env(name);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  set_env(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  unset_env(name);
}

}  // namespace tarvelo::testing
