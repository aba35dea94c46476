/*
 * Passes the platform's folder on unchanged, or puts its error text, run through os::utf8_lossy,
 * into the message.
 */
#include "records/app_paths.h"

#include "os/text.h"

namespace tarvelo {

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(
    const platform::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir)
    return std::unexpected(os::fill(kAppDataDirError, os::utf8_lossy(dir.error())));
  return *std::move(dir);
}

}  // namespace tarvelo
