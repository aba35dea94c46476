// The records under the application data folder, asked of the platform at
// every use. Apart from the path-based operations so that those link without
// a platform backend.
#include "records/app_paths.h"
#include "records/mode_config.h"
#include "records/printer_config.h"

namespace tarvelo {

std::expected<std::filesystem::path, std::string> mode_config_path(const platform::AppHandle& app) {
  auto dir = resolve_app_data_dir(app);
  if (!dir)
    return std::unexpected(dir.error());
  return mode_config_file(*dir);
}

std::optional<ModoConfig> read_mode_config(const platform::AppHandle& app) {
  auto file = mode_config_path(app);
  if (!file)
    return std::nullopt;
  return read_mode_config(*file);
}

std::expected<std::filesystem::path, std::string> printer_config_path(
    const platform::AppHandle& app) {
  auto dir = resolve_app_data_dir(app);
  if (!dir)
    return std::unexpected(dir.error());
  return printer_config_file(*dir);
}

}  // namespace tarvelo
