#include "commands/role_commands.h"

#include <utility>

#include "host/startup/startup_error.h"
#include "host/startup/startup_log.h"
#include "os/process.h"
#include "os/text.h"
#include "records/mode_config.h"
#include "server/backend_start.h"
#include "server/service.h"

namespace tarvelo {
namespace {

// An answer of leer_modo_actual when there is no usable record. guardar_modo refuses it as a role,
// so it does not get stored from here.
constexpr std::string_view kUnconfigured = "sin_configurar";
constexpr std::string_view kNoService = "sin-servicio";
// Has to equal the text that service_state_text gives for a running service, because
// estado_servidor compares the two strings.
constexpr std::string_view kRunning = "corriendo";

constexpr std::string_view kReceivedLine = "IPC guardar_modo recibido: modo={}";
constexpr std::string_view kUnknownRoleLine = "IPC guardar_modo rechazado: modo desconocido";
constexpr std::string_view kUnknownRoleText = "Modo desconocido.";
constexpr std::string_view kNoServerLine = "IPC guardar_modo rechazado: falta servidor";
constexpr std::string_view kNoServerText = "Falta la dirección del servidor.";
constexpr std::string_view kRoleChangeLine =
    "IPC guardar_modo rechazado: instalación {} quiso pasar a {}";
constexpr std::string_view kRoleChangeText =
    "El rol de una instalación existente no se puede cambiar desde esta pantalla. Para elegir "
    "otro rol hace falta una instalación nueva y limpia.";
constexpr std::string_view kNobodyAnswersOnSaveText =
    "No hay ningún Tarvelo respondiendo en \"{}\". Revisá la dirección y que el servidor esté "
    "encendido.";
constexpr std::string_view kNobodyAnswersOnChangeText =
    "No hay ningún Tarvelo respondiendo en \"{}\". Revisá que el servidor esté encendido y que la "
    "dirección sea la correcta — no se cambió nada.";
constexpr std::string_view kServicesStoppedLine =
    "Modo terminal: PostgreSQL y TarveloServidor detenidos y deshabilitados (una terminal no "
    "los usa).";
constexpr std::string_view kSaveFailedLine = "No se pudo escribir modo.json en {}: {}";
constexpr std::string_view kSavedLine = "modo.json guardado en {}";
constexpr std::string_view kStartingBackendLine =
    "Iniciando backend por selección de modo servidor";
constexpr std::string_view kRetargetedLine = "Terminal reapuntada a {}";
constexpr std::string_view kNoLocalConfigText =
    "Esta computadora todavía no tiene una configuración local guardada.";
constexpr std::string_view kPreferenceLine = "Preferencia local del POS: pantalla_completa={}";
constexpr std::string_view kServiceTool = "sc.exe";

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Folds two situations into one: no path for modo.json, and no readable record in it. Callers that
// must report the path error ask for the path themselves, as guardar_modo and leer_modo_actual do.
std::optional<ModoConfig> read_record(const RoleWorld& world) {
  auto file = world.mode_config_path();
  if (!file)
    return std::nullopt;
  return read_mode_config(*file);
}

std::expected<void, std::string> save_record(const RoleWorld& world, const ModoConfig& record) {
  auto file = world.mode_config_path();
  if (!file)
    return fail(file.error());
  auto saved = save_mode_config(*file, record);
  if (!saved)
    return fail(os::utf8_lossy(saved.error()));
  return {};
}

// The address as it will be stored: normalised, a local name resolved, and
// something answering there. `nobody_answers` is the message for a silent one.
std::expected<std::string, std::string> checked_server_address(const RoleWorld& world,
                                                               std::string_view typed,
                                                               os::FillPattern<1> nobody_answers) {
  auto normalized = normalize_server_address(typed);
  if (!normalized)
    return fail(normalized.error());
  auto resolved = resolve_local_server(*normalized, world.resolver);
  if (!resolved)
    return fail(resolved.error());
  if (!world.probe(*resolved))
    return fail(os::fill(nobody_answers, *resolved));
  return *resolved;
}

// Waited for; whether it ran or what it answered changes nothing.
void run_sc_and_wait(const std::vector<std::string>& args) {
  // A failed launch skips the wait. Waiting keeps the runs in sequence, so a "config" is not
  // started while the "stop" before it is still running.
  if (auto child = os::launch(terminal_service_launch(args)))
    (void)child->wait();
}

std::optional<std::string> service_state_name() {
  std::optional<ServiceState> state = query_server_service();
  if (!state)
    return std::nullopt;
  return std::string(service_state_text(*state));
}

}  // namespace

// The lambdas capture the handle by value, so the returned world does not depend on the caller's
// reference staying alive.
RoleWorld app_role_world(const platform::AppHandle& app) {
  RoleWorld world;
  world.mode_config_path = [app] { return mode_config_path(app); };
  world.log = [](std::string_view line) { log_startup(line); };
  world.resolver = system_resolver();
  world.probe = [](std::string_view address) { return probe_server(address); };
  world.run_sc = run_sc_and_wait;
  world.start_backend = [app] { return start_backend(app); };
  world.show_startup_error = [app](std::string_view message) { show_startup_error(app, message); };
  world.query_server_service = service_state_name;
  return world;
}

os::LaunchOptions terminal_service_launch(const std::vector<std::string>& args) {
  os::LaunchOptions options;
  options.program = std::string(kServiceTool);
  options.args = args;
  options.stdin_null = false;
  return options;
}

std::vector<std::vector<std::string>> terminal_service_runs() {
  std::vector<std::vector<std::string>> runs;
  for (std::string_view service : kTerminalStoppedServices) {
    runs.push_back({"stop", std::string(service)});
    // sc.exe expects "start=" and its value as two separate arguments, with the equals sign
    // belonging to the name. Joining them into "start=disabled" would make the command fail.
    // Disabling is needed besides stopping, since a stopped service could start again with the
    // next boot.
    runs.push_back({"config", std::string(service), "start=", "disabled"});
  }
  return runs;
}

std::expected<void, std::string> guardar_modo(const RoleWorld& world,
                                              const std::string& modo,
                                              const std::optional<std::string>& servidor) {
  world.log(os::fill(kReceivedLine, modo));
  const bool terminal = modo == kTerminalRole;
  if (!terminal && modo != kServerRole) {
    world.log(kUnknownRoleLine);
    return fail(std::string(kUnknownRoleText));
  }
  if (terminal && (!servidor || os::trim_unicode_whitespace(*servidor).empty())) {
    world.log(kNoServerLine);
    return fail(std::string(kNoServerText));
  }

  auto file = world.mode_config_path();
  if (!file)
    return fail(file.error());
  const std::optional<ModoConfig> stored = read_mode_config(*file);
  if (stored && stored->modo != modo) {
    world.log(os::fill(kRoleChangeLine, stored->modo, modo));
    return fail(std::string(kRoleChangeText));
  }

  ModoConfig record{modo, std::nullopt, stored ? stored->pos_pantalla_completa : false};
  if (terminal) {
    auto address = checked_server_address(world, *servidor, kNobodyAnswersOnSaveText);
    if (!address)
      return fail(address.error());
    for (const auto& args : terminal_service_runs())
      world.run_sc(args);
    world.log(kServicesStoppedLine);
    record.servidor = *std::move(address);
  }

  if (auto saved = save_mode_config(*file, record); !saved) {
    std::string error = os::utf8_lossy(saved.error());
    world.log(os::fill(kSaveFailedLine, os::path_text(*file), error));
    return fail(std::move(error));
  }
  world.log(os::fill(kSavedLine, os::path_text(*file)));
  if (terminal)
    return {};

  world.log(kStartingBackendLine);
  auto started = world.start_backend();
  if (!started) {
    world.show_startup_error(started.error());
    return fail(started.error());
  }
  return {};
}

std::expected<void, std::string> cambiar_modo(const RoleWorld& world) {
  // Checks and changes nothing: success means that the stored role is terminal, and the new
  // address arrives through cambiar_servidor_terminal.
  auto terminal = require_terminal_role(read_record(world));
  if (!terminal)
    return fail(terminal.error());
  return {};
}

std::expected<ModoActual, std::string> leer_modo_actual(const RoleWorld& world) {
  auto file = world.mode_config_path();
  if (!file)
    return fail(file.error());
  const std::optional<ModoConfig> record = read_mode_config(*file);
  ModoActual answer{std::string(kUnconfigured), std::nullopt, os::path_text(*file), false};
  if (record) {
    answer.modo = record->modo;
    answer.servidor = record->servidor;
    answer.pos_pantalla_completa = record->pos_pantalla_completa;
  }
  return answer;
}

std::expected<std::string, std::string> cambiar_servidor_terminal(const RoleWorld& world,
                                                                  const std::string& servidor) {
  auto terminal = require_terminal_role(read_record(world));
  if (!terminal)
    return fail(terminal.error());
  auto address = checked_server_address(world, servidor, kNobodyAnswersOnChangeText);
  if (!address)
    return fail(address.error());
  ModoConfig record{std::string(kTerminalRole), *address, terminal->pos_pantalla_completa};
  if (auto saved = save_record(world, record); !saved)
    return fail(saved.error());
  world.log(os::fill(kRetargetedLine, *address));
  return *address;
}

std::expected<bool, std::string> probar_servidor(const RoleWorld& world, const std::string& url) {
  auto normalized = normalize_server_address(url);
  // An installer's own form (another port, a path) is tested as written.
  if (!normalized)
    return world.probe(url);
  auto resolved = resolve_local_server(*normalized, world.resolver);
  return resolved && world.probe(*resolved);
}

std::expected<EstadoServidor, std::string> estado_servidor(const RoleWorld& world) {
  std::optional<std::string> state = world.query_server_service();
  EstadoServidor answer;
  answer.servicio = state ? *state : std::string(kNoService);
  // A service that is still starting does not count, and neither does an absent one: just the
  // running state gives true.
  answer.sobrevive_al_cierre = answer.servicio == kRunning;
  return answer;
}

std::expected<bool, std::string> guardar_preferencia_pos_pantalla_completa(const RoleWorld& world,
                                                                           bool habilitada) {
  std::optional<ModoConfig> record = read_record(world);
  if (!record)
    return fail(std::string(kNoLocalConfigText));
  record->pos_pantalla_completa = habilitada;
  if (auto saved = save_record(world, *record); !saved)
    return fail(saved.error());
  world.log(os::fill(kPreferenceLine, habilitada ? "true" : "false"));
  return habilitada;
}

// The bodies that the command handler calls.

std::expected<void, std::string> guardar_modo(const platform::AppHandle& app,
                                              const std::string& modo,
                                              const std::optional<std::string>& servidor) {
  return guardar_modo(app_role_world(app), modo, servidor);
}

std::expected<void, std::string> cambiar_modo(const platform::AppHandle& app) {
  return cambiar_modo(app_role_world(app));
}

std::expected<ModoActual, std::string> leer_modo_actual(const platform::AppHandle& app) {
  return leer_modo_actual(app_role_world(app));
}

std::expected<std::string, std::string> cambiar_servidor_terminal(const platform::AppHandle& app,
                                                                  const std::string& servidor) {
  return cambiar_servidor_terminal(app_role_world(app), servidor);
}

std::expected<bool, std::string> probar_servidor(const std::string& url) {
  RoleWorld world;
  world.resolver = system_resolver();
  world.probe = [](std::string_view address) { return probe_server(address); };
  return probar_servidor(world, url);
}

std::expected<EstadoServidor, std::string> estado_servidor() {
  // The other callables stay unset, and calling an empty std::function throws. This works because
  // estado_servidor uses query_server_service alone; if it comes to need another one, that must be
  // set here as well.
  RoleWorld world;
  world.query_server_service = service_state_name;
  return estado_servidor(world);
}

std::expected<bool, std::string> guardar_preferencia_pos_pantalla_completa(
    const platform::AppHandle& app,
    bool habilitada) {
  return guardar_preferencia_pos_pantalla_completa(app_role_world(app), habilitada);
}

}  // namespace tarvelo
