// The application data folder, asked of the platform anew at every use, for
// the records kept there and for whoever else forms paths in it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarvelo {

inline constexpr std::string_view kAppDataDirError =
    "No se pudo resolver el directorio de datos de la app: {}";

// The folder, or kAppDataDirError with the platform's error text.
// Reads nothing from disk and creates nothing.
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(
    const platform::AppHandle& app);

}  // namespace tarvelo
