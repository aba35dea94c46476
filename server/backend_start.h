// The backend start: makes sure a backend serves the point-of-sale
// application on port 3000 of this computer (the service, a backend already
// listening, or the shell's own child) and starts its watchers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "os/text.h"
#include "platform/platform.h"
#include "server/backend_env.h"
#include "server/supervision.h"

namespace tarvelo {

inline constexpr std::string_view kNodeResource = "node-portable/node.exe";
inline constexpr std::string_view kBackendScriptResource = "app/backend/dist/main.js";
inline constexpr std::string_view kBackendLogFileName = "backend.log";
inline constexpr std::string_view kDataFolderName = "data";

// True when a TCP connection to 127.0.0.1:`port` succeeds; blocks as long as
// the system takes to answer.
bool port_in_use(std::uint16_t port);

// The path without a leading "\\?\" (nothing else is removed).
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// What the start needs from the application, apart for tests.
struct BackendStartSeams {
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>
      resolve_resource;
  BackendProcess* backend = nullptr;
  std::filesystem::path fixed_programdata_dir = os::path_from_utf8(kFixedProgramDataDir);
  // Detached thread starts; each gets its own copy of what it needs.
  std::function<void()> start_supervisor;
  std::function<void()> start_readiness;
};
std::expected<void, std::string> start_backend_with(const BackendStartSeams& seams);

// Returns once the chosen backend has been found or started, without waiting
// for it to answer. Runs on the caller's thread, which it may hold for about
// ten seconds while the service starts.
std::expected<void, std::string> start_backend(const platform::AppHandle& app);

}  // namespace tarvelo
