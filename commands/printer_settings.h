// The local printer settings commands: the pages read and store or clear
// impresora.json; the shell itself never acts on it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/printer_config.h"

namespace platform {
class AppHandle;
}

namespace tarvelo {

using LogLine = std::function<void(std::string_view line)>;

// `file` is the path of impresora.json or the reason there is none. Every
// failure reads as no settings, silently.
std::optional<ConfigImpresoraLocal> read_local_printer_settings(
    const std::expected<std::filesystem::path, std::string>& file);

// A name that is blank after trimming clears the settings (deletes the file
// when one is there); any other is stored as received, untrimmed. Errors are
// the resolver's or the system's text, and leave no log line.
std::expected<void, std::string> store_local_printer_settings(
    const std::expected<std::filesystem::path, std::string>& file,
    const ConfigImpresoraLocal& cfg,
    const LogLine& log);

// The command bodies, on the application data folder and the start-up log.
std::optional<ConfigImpresoraLocal> leer_config_impresora_local(const platform::AppHandle& app);
std::expected<void, std::string> guardar_config_impresora_local(const platform::AppHandle& app,
                                                                const ConfigImpresoraLocal& cfg);

}  // namespace tarvelo
