// The backend's environment: one ordered list of pairs, handed to the child
// and written into servidor.env for the Windows service.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/product.h"
#include "os/text.h"
#include "server/settings.h"

namespace tarvelo {

using BackendEnvironment = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kServiceEnvFileName = "servidor.env";

// The three header lines of servidor.env, 217 bytes with their line feeds.
extern const std::string_view kServiceEnvHeader;

using os::percent_encode;

// The fourteen pairs in their fixed order; the last three only with a site identity.
BackendEnvironment build_backend_environment(const PostgresConfig& config,
                                             const std::filesystem::path& programdata_dir,
                                             const std::filesystem::path& data_dir,
                                             const Secrets& secrets);

// The whole file text; refuses a name or value with a line feed, a carriage
// return or NUL, which would smuggle further variables into the service.
std::expected<std::string, std::string> service_env_text(const BackendEnvironment& env);

// Writes servidor.env into `fixed_dir` when an entry of that name exists, else
// into `fallback_dir`, through a temporary file, readable by this user and the
// service alone (os::write_service_file_atomic), then restricts it with
// icacls.exe. Never fails towards the caller: failures are logged and the old
// file stays as it was.
void write_service_env(const BackendEnvironment& env,
                       const std::filesystem::path& fallback_dir,
                       const std::filesystem::path& fixed_dir = os::path_from_utf8(
                           kFixedProgramDataDir));

}  // namespace tarvelo
