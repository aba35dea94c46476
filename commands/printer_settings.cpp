/*
 * Keeps one terminal's local printer choice in a file: reads it back, replaces it, or deletes it
 * when the name is blank. The path arrives as a result that may hold an error; the two command
 * bodies resolve it from the application handle and pass it on as it is, and the path-taking
 * functions handle the failure.
 */
#include "commands/printer_settings.h"

#include <system_error>

#include "host/startup/startup_log.h"
#include "os/text.h"

namespace tarvelo {
namespace {

constexpr std::string_view kClearedLine =
    "Impresora local de esta terminal quitada (sin impresora directa).";
constexpr std::string_view kStoredLine = "Impresora local de esta terminal guardada: {}";

void to_startup_log(std::string_view line) {
  log_startup(line);
}

}  // namespace

std::optional<ConfigImpresoraLocal> read_local_printer_settings(
    const std::expected<std::filesystem::path, std::string>& file) {
  if (!file)
    return std::nullopt;
  return read_printer_config(*file);
}

std::expected<void, std::string> store_local_printer_settings(
    const std::expected<std::filesystem::path, std::string>& file,
    const ConfigImpresoraLocal& cfg,
    const LogLine& log) {
  // Comes before the blank check, so clearing also fails when the path is unknown.
  if (!file)
    return std::unexpected(file.error());
  if (os::trim_unicode_whitespace(cfg.printer_name).empty()) {
    std::error_code ec;
    // Looks at the entry itself, not through a link, so a link is removed and its target stays.
    auto status = std::filesystem::symlink_status(*file, ec);
    // An absent file can set ec too, with type not_found; that counts as already cleared.
    if (ec && status.type() != std::filesystem::file_type::not_found)
      return std::unexpected(os::utf8_lossy(ec.message()));
    // A folder of that name is no settings file: it stays.
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
      std::filesystem::remove(*file, ec);
      if (ec)
        return std::unexpected(os::utf8_lossy(ec.message()));
    }
    log(kClearedLine);
    return {};
  }
  if (auto saved = save_printer_config(*file, cfg); !saved)
    return std::unexpected(os::utf8_lossy(saved.error()));
  log(os::fill(kStoredLine, cfg.printer_name));
  return {};
}

std::optional<ConfigImpresoraLocal> leer_config_impresora_local(const platform::AppHandle& app) {
  return read_local_printer_settings(printer_config_path(app));
}

std::expected<void, std::string> guardar_config_impresora_local(const platform::AppHandle& app,
                                                                const ConfigImpresoraLocal& cfg) {
  return store_local_printer_settings(printer_config_path(app), cfg, to_startup_log);
}

}  // namespace tarvelo
