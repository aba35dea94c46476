// The role, terminal and server-state commands: store this computer's role
// once, read it back, point a terminal at another server, test an address,
// report whether the server service outlives the window, and keep the
// full-screen preference. The bodies of bodies.h run them on the real world;
// tests run them on a RoleWorld of their own.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/bodies.h"
#include "os/process.h"
#include "terminal/server_address.h"

namespace platform {
class AppHandle;
}

namespace tarvelo {

// A terminal keeps neither the backend nor the database running, in this order.
inline constexpr std::array<std::string_view, 2> kTerminalStoppedServices = {"TarveloServidor",
                                                                             "TarveloPostgreSQL"};

// Everything the commands reach outside themselves.
struct RoleWorld {
  // The path of modo.json, or resolve_app_data_dir's message.
  std::function<std::expected<std::filesystem::path, std::string>()> mode_config_path;
  std::function<void(std::string_view line)> log;
  HostResolver resolver;
  std::function<bool(std::string_view address)> probe;
  // Runs sc.exe with these arguments and waits for it; the outcome does not matter.
  std::function<void(const std::vector<std::string>& args)> run_sc;
  std::function<std::expected<void, std::string>()> start_backend;
  std::function<void(std::string_view message)> show_startup_error;
  // "corriendo", "arrancando", "detenido", or nothing when there is no service.
  std::function<std::optional<std::string>()> query_server_service;
};

// The world of the running application: its data folder, the start-up log,
// the system resolver, sc.exe, the backend start and the window.
RoleWorld app_role_world(const platform::AppHandle& app);

// The sc.exe runs of the terminal choice, in order: stop, then disable, for
// each service.
std::vector<std::vector<std::string>> terminal_service_runs();
// One of those runs, started plainly (unlike the hidden service query): the
// default settings of any started program, the standard streams inherited.
os::LaunchOptions terminal_service_launch(const std::vector<std::string>& args);

std::expected<void, std::string> guardar_modo(const RoleWorld& world,
                                              const std::string& modo,
                                              const std::optional<std::string>& servidor);
std::expected<void, std::string> cambiar_modo(const RoleWorld& world);
std::expected<ModoActual, std::string> leer_modo_actual(const RoleWorld& world);
std::expected<std::string, std::string> cambiar_servidor_terminal(const RoleWorld& world,
                                                                  const std::string& servidor);
// Probes the address that a save of `url` would store (normalised, a local
// name resolved as ASCII), or answers false when that name is refused; a text
// that does not normalise (an installer's own form, say another port) is
// probed as written.
std::expected<bool, std::string> probar_servidor(const RoleWorld& world, const std::string& url);
std::expected<EstadoServidor, std::string> estado_servidor(const RoleWorld& world);
std::expected<bool, std::string> guardar_preferencia_pos_pantalla_completa(const RoleWorld& world,
                                                                           bool habilitada);

}  // namespace tarvelo
