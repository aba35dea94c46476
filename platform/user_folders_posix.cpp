/*
 * Takes the per-user data folder from the environment alone: a relative or empty XDG_DATA_HOME is
 * passed over for HOME, and an empty HOME counts as missing.
 */
#include "os/system.h"
#include "platform/user_folders.h"

namespace platform {

Result<std::filesystem::path> user_data_home() {
  if (auto xdg = os::get_env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg);
  if (auto home = os::get_env("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share";
  return std::unexpected(std::string("no data folder: neither XDG_DATA_HOME nor HOME is set"));
}

}  // namespace platform
