#include "host/cleanup.h"

#include <string>
#include <system_error>
#include <vector>

#include "commands/printing.h"
#include "os/system.h"
#include "os/text.h"
#include "records/app_paths.h"
#include "records/mode_config.h"
#include "records/printer_config.h"
#include "server/backend_env.h"
#include "server/backend_start.h"
#include "server/settings.h"

namespace tarvelo {
namespace {

constexpr std::string_view kRemovedOne = "Se borró 1 archivo temporal de ejecuciones interrumpidas";
constexpr std::string_view kRemovedMany =
    "Se borraron {} archivos temporales de ejecuciones interrumpidas";

std::size_t remove_old_print_files(const std::filesystem::path& temp_dir,
                                   std::chrono::system_clock::time_point started) {
  const auto started_ms = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count());
  std::error_code ec;
  std::size_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir, ec)) {
    const auto millis = print_file_millis(os::path_to_utf8(entry.path().filename()));
    if (millis && *millis < started_ms && os::remove_own_file(entry.path()))
      ++removed;
  }
  return removed;
}

}  // namespace

void remove_leftovers_of_killed_runs(const LeftoverPlaces& places,
                                     std::chrono::system_clock::time_point started,
                                     const std::function<void(std::string_view)>& log) {
  std::vector<std::filesystem::path> written;
  if (places.app_data_dir) {
    const std::filesystem::path& dir = *places.app_data_dir;
    written = {mode_config_file(dir), printer_config_file(dir), dir / kSecretsFileName,
               dir / kDataFolderName / kServiceEnvFileName};
  }
  written.push_back(places.fixed_programdata_dir / kServiceEnvFileName);
  std::size_t removed = remove_old_print_files(places.temp_dir, started);
  for (const auto& file : written)
    removed += os::remove_stale_write_temps(file, started);
  if (removed == 1)
    log(kRemovedOne);
  else if (removed > 1)
    log(os::fill(kRemovedMany, std::to_string(removed)));
}

void remove_leftovers_of_killed_runs(const platform::AppHandle& app,
                                     const std::function<void(std::string_view)>& log) {
  LeftoverPlaces places;
  if (auto dir = resolve_app_data_dir(app))
    places.app_data_dir = *dir;
  places.temp_dir = os::temp_dir();
  places.fixed_programdata_dir = os::path_from_utf8(kFixedProgramDataDir);
  remove_leftovers_of_killed_runs(places, os::process_start_time(), log);
}

}  // namespace tarvelo
