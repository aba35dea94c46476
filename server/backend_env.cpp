#include "server/backend_env.h"

#include <system_error>

#include "host/startup/startup_log.h"
#include "os/process.h"
#include "os/system.h"
#include "os/text.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDatabaseUrlOptions =
    "?schema=public&connection_limit=15&pool_timeout=10&connect_timeout=5";
constexpr std::string_view kNotWritten =
    "No se pudo escribir {}: {}. El servidor va a funcionar solo con la app abierta.";
constexpr std::string_view kWritten = "entorno del servicio escrito en {}";
constexpr std::string_view kUnsafeLine =
    "una variable del entorno lleva un salto de línea, un retorno de carro o NUL: {}";
constexpr std::string_view kIcacls = "icacls.exe";

bool unsafe(std::string_view s) {
  return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

}  // namespace

const std::string_view kServiceEnvHeader =
    "# Generado por Tarvelo. NO editar a mano: se reescribe cada vez que la app arranca el\n"
    "         # servidor. Lo lee el servicio de Windows para levantar el backend con el mismo "
    "entorno\n"
    "         # que usa la aplicacion.\n";

BackendEnvironment build_backend_environment(const PostgresConfig& config,
                                             const fs::path& programdata_dir,
                                             const fs::path& data_dir,
                                             const Secrets& secrets) {
  const std::string url = "postgresql://" + percent_encode(config.user) + ":" +
                          percent_encode(config.password) +
                          "@127.0.0.1:" + std::to_string(config.port) + "/" +
                          percent_encode(config.database) + std::string(kDatabaseUrlOptions);
  BackendEnvironment env = {
      {"PORT", "3000"},
      {"NODE_ENV", "production"},
      {"DATABASE_URL", url},
      {"PG_BIN_DIR", os::path_text(programdata_dir / "PostgreSQL" / "runtime" / "bin")},
      {"TARVELO_DATA_DIR", os::path_text(data_dir)},
      {"UPLOADS_DIR", os::path_text(data_dir / "uploads")},
      {"PRIVATE_UPLOADS_DIR", os::path_text(data_dir / "private-uploads")},
      {"JWT_SECRET", secrets.jwt_secret},
      {"PLATFORM_ADMIN_SECRET", secrets.platform_admin_secret},
      {"TARVELO_EDITION", "hybrid"},
      {"TARVELO_APP_VERSION", std::string(kAppVersion)},
  };
  if (secrets.hybrid_site_id) {
    env.emplace_back("HYBRID_SITE_ID", *secrets.hybrid_site_id);
    env.emplace_back("HYBRID_RELAY_URL", "wss://" + std::string(kRemoteLinkHost) + "/connector");
    env.emplace_back("HYBRID_PUBLIC_BASE_URL", "https://" + std::string(kRemoteLinkHost));
  }
  return env;
}

std::expected<std::string, std::string> service_env_text(const BackendEnvironment& env) {
  std::string text(kServiceEnvHeader);
  for (const auto& [name, value] : env) {
    if (unsafe(name) || unsafe(value))
      return std::unexpected(os::fill(kUnsafeLine, os::utf8_lossy(name)));
    text += name;
    text += '=';
    text += value;
    text += '\n';
  }
  return text;
}

void write_service_env(const BackendEnvironment& env,
                       const fs::path& fallback_dir,
                       const fs::path& fixed_dir) {
  std::error_code ec;
  const bool fixed = fs::exists(fs::symlink_status(fixed_dir, ec));
  const fs::path file = (fixed ? fixed_dir : fallback_dir) / kServiceEnvFileName;
  const std::string shown = os::path_text(file);
  auto text = service_env_text(env);
  if (text) {
    // Readable by the service from the start: icacls.exe below may fail.
    if (auto w = os::write_service_file_atomic(file, *text); !w)
      text = std::unexpected(w.error());
  }
  if (!text) {
    log_startup(os::fill(kNotWritten, shown, text.error()));
    return;
  }
  os::LaunchOptions icacls;
  icacls.program = std::string(kIcacls);
  icacls.args = {os::path_to_utf8(file), "/inheritance:r", "/grant:r",
                 "*S-1-5-18:F", "/grant:r",       "*S-1-5-32-544:F"};
  icacls.no_console_window = true;
  (void)os::run_captured(icacls);
  log_startup(os::fill(kWritten, shown));
}

}  // namespace tarvelo
