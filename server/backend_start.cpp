#include "server/backend_start.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "host/startup/detached_thread.h"
#include "host/startup/startup_log.h"
#include "os/child_output.h"
#include "os/net.h"
#include "os/text.h"
#include "records/app_paths.h"
#include "server/backend_env.h"
#include "server/settings.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr std::string_view kUploadsFolder = "uploads";
constexpr std::string_view kPrivateUploadsFolder = "private-uploads";

constexpr std::string_view kDataDirError = "No se pudo crear el directorio de datos: {}";
constexpr std::string_view kUploadsDirError = "No se pudo crear el directorio de archivos: {}";
constexpr std::string_view kPrivateDirError = "No se pudo crear el directorio privado: {}";
constexpr std::string_view kNoNode = "No se encontró node.exe empaquetado: {}";
constexpr std::string_view kNoBackend = "No se encontró el backend empaquetado: {}";
constexpr std::string_view kLogNotCreated = "No se pudo crear {}: {}";
constexpr std::string_view kLogNotPrepared = "No se pudo preparar backend.log: {}";
constexpr std::string_view kChildNotStarted = "No se pudo iniciar el proceso del backend: {}";
constexpr std::string_view kLockUnusable = "No se pudo tomar el control del proceso backend";

constexpr std::string_view kNoSupervisorThread =
    "No se pudo iniciar el hilo del supervisor del backend: {}";
constexpr std::string_view kNoReadinessThread =
    "No se pudo iniciar el hilo de espera del backend: {}";
constexpr std::string_view kNoReaperThread =
    "No se pudo iniciar el hilo que recoge el fin de un backend anterior: {}";

constexpr std::string_view kServiceRunning =
    "El servicio TarveloServidor ya está corriendo: se usa ese backend.";
constexpr std::string_view kServiceExists =
    "El servicio TarveloServidor existe pero está {}: se intenta arrancarlo.";
constexpr std::string_view kServiceStarted = "Servicio arrancado: se usa ese backend.";
constexpr std::string_view kServiceRefused =
    "No se pudo arrancar el servicio. Se levanta el backend de la app (modo degradado: si se "
    "cierra la ventana, las terminales dejan de operar).";
constexpr std::string_view kNoService =
    "El servicio TarveloServidor no existe: la app levanta su propio backend. Reinstalar Tarvelo "
    "crea el servicio y el servidor pasa a arrancar solo.";
constexpr std::string_view kStartAfterClose =
    "La ventana se cerró mientras se reiniciaba el backend: se detiene el proceso nuevo.";
constexpr std::string_view kAlreadyListening =
    "Ya hay un backend escuchando en 3000: se usa ese y no se levanta otro.";

std::expected<void, std::string> make_folder(const fs::path& dir, os::FillPattern<1> message) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected(os::fill(message, os::utf8_lossy(ec.message())));
  return {};
}

std::expected<void, std::string> open_log(const fs::path& file, os::ChildOutput& handles) {
  auto opened = os::open_child_output(file, handles);
  if (!opened && !opened.error().duplicating)
    return std::unexpected(
        os::fill(kLogNotCreated, os::path_text(file), os::utf8_lossy(opened.error().system_text)));
  if (!opened)
    return std::unexpected(os::fill(kLogNotPrepared, os::utf8_lossy(opened.error().system_text)));
  return {};
}

}  // namespace

bool port_in_use(std::uint16_t port) {
  return os::tcp_connect(kLoopback, port);
}

fs::path strip_verbatim_prefix(const fs::path& path) {
  const std::string text = os::path_to_utf8(path);
  if (text.starts_with(kVerbatimPrefix))
    return os::path_from_utf8(std::string_view(text).substr(kVerbatimPrefix.size()));
  return path;
}

std::expected<void, std::string> start_backend_with(const BackendStartSeams& seams) {
  auto app_data = seams.app_data_dir();
  if (!app_data)
    return std::unexpected(app_data.error());
  const fs::path data = *app_data / kDataFolderName;
  if (auto r = make_folder(data, kDataDirError); !r)
    return r;
  if (auto r = make_folder(data / kUploadsFolder, kUploadsDirError); !r)
    return r;
  if (auto r = make_folder(data / kPrivateUploadsFolder, kPrivateDirError); !r)
    return r;

  auto settings = read_postgres_config();
  if (!settings)
    return std::unexpected(settings.error());
  auto secrets = load_or_create_secrets(*app_data);
  if (!secrets)
    return std::unexpected(secrets.error());

  auto node = seams.resolve_resource(os::path_from_utf8(kNodeResource));
  if (!node)
    return std::unexpected(os::fill(kNoNode, os::utf8_lossy(node.error())));
  const fs::path runtime = strip_verbatim_prefix(*node);
  auto script = seams.resolve_resource(os::path_from_utf8(kBackendScriptResource));
  if (!script)
    return std::unexpected(os::fill(kNoBackend, os::utf8_lossy(script.error())));
  const fs::path entry = strip_verbatim_prefix(*script);

  const fs::path log = data / kBackendLogFileName;
  // backend.log, for both of the child's streams.
  os::ChildOutput log_handles;
  if (auto r = open_log(log, log_handles); !r)
    return r;

  BackendEnvironment env =
      build_backend_environment(settings->config, settings->programdata_dir, data, *secrets);
  write_service_env(env, data, seams.fixed_programdata_dir);

  auto state = query_server_service();
  if (state == ServiceState::Corriendo) {
    log_startup(kServiceRunning);
    seams.start_readiness();
    return {};
  }
  if (state) {
    log_startup(os::fill(kServiceExists, service_state_text(*state)));
    if (start_server_service()) {
      log_startup(kServiceStarted);
      seams.start_readiness();
      return {};
    }
    log_startup(kServiceRefused);
  } else {
    log_startup(kNoService);
  }

  if (port_in_use(kBackendPort)) {
    log_startup(kAlreadyListening);
    seams.start_readiness();
    return {};
  }

  os::LaunchOptions child;
  child.program = os::path_to_utf8(runtime);
  child.args = {os::path_to_utf8(entry)};
  child.working_dir = data;
  // The pairs go to the child alone: nothing else the shell starts sees the secrets.
  child.env_additions = env;
  child.stdin_null = true;
  child.stdout_to = os::Stream::to_descriptor(log_handles.out);
  child.stderr_to = os::Stream::to_descriptor(log_handles.err);
  child.no_console_window = true;
  // Whatever ends the shell, a signal included, ends its child too.
  child.die_with_parent = true;
  auto process = os::launch(child);
  if (!process)
    return std::unexpected(os::fill(kChildNotStarted, process.error()));

  std::optional<os::Process> released;
  bool closed = false;
  {
    std::unique_lock<std::mutex> lock(seams.backend->mutex, std::defer_lock);
    try {
      lock.lock();
    } catch (const std::system_error&) {
      return std::unexpected(std::string(kLockUnusable));
    }
    closed = seams.backend->closed;
    // An earlier child is let go, not stopped.
    if (!closed)
      released = std::exchange(seams.backend->child, std::move(*process));
  }
  if (closed) {
    // The close rule has run and will not come back for this one.
    log_startup(kStartAfterClose);
    stop_backend_child(*process);
    return {};
  }
  if (released) {
    // Nobody watches it any more; its end must still be collected, or it stays
    // in the process table until the shell ends.
    auto old = std::make_shared<os::Process>(std::move(*released));
    start_detached(kNoReaperThread, [old] { (void)old->wait(); });
  }
  seams.start_supervisor();
  seams.start_readiness();
  return {};
}

std::expected<void, std::string> start_backend(const platform::AppHandle& app) {
  BackendStartSeams seams;
  seams.app_data_dir = [&app] { return resolve_app_data_dir(app); };
  seams.resolve_resource = [&app](const fs::path& p) { return app.resolve_resource(p); };
  seams.backend = app.try_state<BackendProcess>();
  if (!seams.backend)
    return std::unexpected(std::string(kLockUnusable));
  seams.start_supervisor = [app] {
    start_detached(kNoSupervisorThread, [app] { supervise_backend(app); });
  };
  seams.start_readiness = [app] {
    start_detached(kNoReadinessThread, [app] { await_backend_ready(app, kBackendPort); });
  };
  return start_backend_with(seams);
}

}  // namespace tarvelo
