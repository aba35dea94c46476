/*
 * Decides what the main window shows at start. setup_app binds a SetupWorld to the real
 * application, removes leftovers and calls run_setup, which reads the stored role or adopts the
 * installer's and then navigates or starts the backend. Navigation runs on a detached thread that
 * retries, since the window may not accept a script yet. Failures end up in the log or on the
 * page, and the hook itself reports success.
 */
#include "host/setup.h"

#include <system_error>
#include <thread>
#include <utility>

#include "context/product.h"
#include "host/cleanup.h"
#include "host/startup/detached_thread.h"
#include "host/startup/startup_error.h"
#include "host/startup/startup_log.h"
#include "host/watchdog.h"
#include "os/system.h"
#include "os/text.h"
#include "pages/host_scripts.h"
#include "records/app_paths.h"
#include "records/record_json.h"
#include "server/backend_start.h"

namespace tarvelo {
namespace {

constexpr std::string_view kSetupLine = "Setup completo; app_data={}; dev_first_run=false";
constexpr std::string_view kUnresolvedFolder = "ERROR: {}";
constexpr std::string_view kFirstStartLine = "Primer arranque: navegando a modo.html";
constexpr std::string_view kTerminalLine = "Modo terminal existente: navegando a conectando.html";
constexpr std::string_view kServerLine = "Modo servidor existente: iniciando backend";
constexpr std::string_view kInvalidChoiceLine =
    "Se ignoró una selección de instalador inválida en {}";
constexpr std::string_view kNoFolderLine =
    "No se pudo crear el directorio para adoptar el modo del instalador: {}";
constexpr std::string_view kNotAdoptedLine = "No se pudo adoptar el modo del instalador en {}: {}";
constexpr std::string_view kAdoptedLine = "Modo {} adoptado desde la elección del instalador";

constexpr std::string_view kProgramDataVariable = "PROGRAMDATA";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNoWatchdogThread =
    "No se pudo iniciar el hilo de vigilancia de la ventana: {}";
constexpr std::string_view kNoNavigationThread = "No se pudo iniciar el hilo de navegación: {}";

// A server needs no address. A terminal without one, or with one such as "   " that trims to
// nothing, is refused because it would have nothing to connect to.
bool acceptable_choice(const ModoConfig& record) {
  if (record.modo == kServerRole)
    return true;
  return record.modo == kTerminalRole && record.servidor &&
         !os::trim_unicode_whitespace(*record.servidor).empty();
}

}  // namespace

std::optional<ModoConfig> adopt_installer_choice(const SetupWorld& world) {
  std::optional<std::string> programdata = world.get_env(kProgramDataVariable);
  if (!programdata)
    return std::nullopt;
  const std::filesystem::path choice_file =
      os::path_from_utf8(*programdata) / kProgramDataFolder / kInstallerChoiceFile;
  std::optional<std::string> text = read_whole_file(choice_file);
  // utf8_lossy changes text that is not valid UTF-8, so a difference means invalid bytes. Such a
  // file is passed over without a log line, like a missing one.
  if (!text || os::utf8_lossy(*text) != *text)
    return std::nullopt;
  std::string_view rest = *text;
  // A loop, so repeated marks go too: a file that starts with two of them loses six bytes before
  // parsing.
  while (rest.starts_with(kByteOrderMark))
    rest.remove_prefix(kByteOrderMark.size());
  auto record = parse_mode_config(rest);
  if (!record)
    return std::nullopt;
  // Unlike a file that cannot be read or parsed, a well-formed record with an unusable choice is
  // logged.
  if (!acceptable_choice(*record)) {
    world.log(os::fill(kInvalidChoiceLine, os::path_text(choice_file)));
    return std::nullopt;
  }

  auto dir = world.app_data_dir();
  if (!dir)
    return std::nullopt;
  const std::filesystem::path file = mode_config_file(*dir);
  std::error_code error;
  // The error_code form does not throw, and a folder that already exists is not an error.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    world.log(os::fill(kNoFolderLine, os::utf8_lossy(error.message())));
    return std::nullopt;
  }
  // The choice counts as adopted only once it is stored. After a failed write the caller gets
  // nothing and treats the computer as new, so the next start tries the installer's file again.
  if (auto written = os::write_file_atomic(file, mode_config_to_json(*record)); !written) {
    world.log(os::fill(kNotAdoptedLine, os::path_text(file), os::utf8_lossy(written.error())));
    return std::nullopt;
  }
  world.log(os::fill(kAdoptedLine, record->modo));
  return *std::move(record);
}

std::string connecting_page_target(const std::optional<std::string>& servidor) {
  std::string address = servidor.value_or("");
  std::erase(address, '\'');
  std::erase(address, '"');
  return std::string(kConnectingPage) + "?s=" + address;
}

void run_setup(const SetupWorld& world) {
  auto dir = world.app_data_dir();
  // An unresolved folder does not stop the hook; its error takes the folder's place in the setup
  // line.
  const std::string folder =
      dir ? os::path_text(*dir) : os::fill(kUnresolvedFolder, os::utf8_lossy(dir.error()));
  world.log(os::fill(kSetupLine, folder));
  world.start_watchdog();

  std::optional<ModoConfig> record;
  if (dir)
    record = read_mode_config(mode_config_file(*dir));
  // A stored record wins, so the installer's file is not consulted once a role can be read. This
  // also runs when the folder was not resolved, and adoption then asks for it again.
  if (!record)
    record = adopt_installer_choice(world);

  if (!record) {
    world.log(kFirstStartLine);
    world.navigate(std::string(kRoleChoicePage));
  } else if (record->modo == kTerminalRole) {
    world.log(kTerminalLine);
    world.navigate(connecting_page_target(record->servidor));
  } else {
    // Any role other than terminal arrives here, not just the server's. The window is not
    // navigated from here; a failed start is shown on the page it already has.
    world.log(kServerLine);
    if (auto started = world.start_backend(); !started)
      world.show_startup_error(started.error());
  }
}

bool navigate_with_retries(const NavigationWorld& world, std::string_view target) {
  const std::string script = location_replace_script(target);
  // There is no pause after the last try, so 50 failures wait 49 times 100 ms, 4.9 seconds in all,
  // plus the time of the tries themselves.
  for (int attempt = 1; attempt <= kNavigationTries; ++attempt) {
    if (world.eval_in_main(script))
      return true;
    if (attempt < kNavigationTries)
      world.sleep(kNavigationPause);
  }
  return false;
}

// Callbacks that run during run_setup may hold app by reference, but the two detached threads
// outlive this function, so they capture copies of the handle and the target.
platform::Result<void> setup_app(const platform::AppHandle& app) {
  SetupWorld world;
  world.app_data_dir = [&app] { return resolve_app_data_dir(app); };
  world.log = [](std::string_view line) { log_startup(line); };
  world.get_env = [](std::string_view name) { return os::get_env(name); };
  world.start_watchdog = [&] {
    start_detached(
        kNoWatchdogThread, [app] { watch_main_window(app); }, world.log);
  };
  world.navigate = [&](std::string target) {
    start_detached(
        kNoNavigationThread,
        [app, target = std::move(target)] { navigate_main_window(app, target); }, world.log);
  };
  world.start_backend = [&app] { return start_backend(app); };
  world.show_startup_error = [&app](std::string_view message) { show_startup_error(app, message); };
  remove_leftovers_of_killed_runs(app, world.log);
  run_setup(world);
  return {};
}

void navigate_main_window(platform::AppHandle app, std::string target) {
  NavigationWorld world;
  world.eval_in_main = [&app](std::string script) {
    auto window = app.get_window(kMainWindowLabel);
    // The window is looked up again at each try, so one that appears later is still found. A
    // missing window and a refused script both count as a failed try.
    return window && window->eval(std::move(script)).has_value();
  };
  world.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  navigate_with_retries(world, target);
}

}  // namespace tarvelo
