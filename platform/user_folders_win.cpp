#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "os/system.h"
#include "os/text.h"
#include "platform/user_folders.h"

namespace platform {

Result<std::filesystem::path> user_data_home() {
  // The variable first, as the start-up log reads it, so both find one folder.
  if (auto app_data = os::get_env("APPDATA")) {
    std::filesystem::path folder = os::path_from_utf8(*app_data);
    if (folder.is_absolute())
      return folder;
  }
  PWSTR known = nullptr;
  const HRESULT found =
      ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known);
  std::filesystem::path folder;
  if (SUCCEEDED(found) && known)
    folder = known;
  ::CoTaskMemFree(known);
  if (folder.empty())
    return std::unexpected(
        std::string("no data folder: neither APPDATA nor the roaming application-data folder "
                    "is known"));
  return folder;
}

}  // namespace platform
