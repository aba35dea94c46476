#include <windows.h>

#include "os/text.h"
#include "tests/support/scoped_env.h"

namespace tarvelo::testing {
namespace {

// Windows keeps the environment in UTF-16; the names and values here are UTF-8.
std::wstring wide(const std::string& utf8) {
  return os::path_from_utf8(utf8).wstring();
}

}  // namespace

void set_env(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void unset_env(const std::string& name) {
  ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}

}  // namespace tarvelo::testing
