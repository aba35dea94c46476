// The user's folders as each system names them. Internal to the platform.
#pragma once

#include <filesystem>

#include "platform/platform.h"

namespace platform {

// The folder that applications keep their per-user data in, each under its
// identifier: $XDG_DATA_HOME (absolute) or ~/.local/share on POSIX; on
// Windows %APPDATA% (absolute), else the roaming application-data folder that
// the system knows for the user.
Result<std::filesystem::path> user_data_home();

}  // namespace platform
