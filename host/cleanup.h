// What runs that were killed leave behind: the temporary file of a record save
// beside the record, and a print file (a receipt: customer and total) in the
// temporary folder. The next start removes them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace platform {
class AppHandle;
}

namespace tarvelo {

struct LeftoverPlaces {
  // The records folder; none when it cannot be resolved.
  std::optional<std::filesystem::path> app_data_dir;
  std::filesystem::path temp_dir;
  // Where servidor.env goes on a server that has it.
  std::filesystem::path fixed_programdata_dir;
};

// Removes the files of our own naming from before `started` (print files by
// the time in their name) that are this user's own regular files, and logs
// one line with their number when there were any.
void remove_leftovers_of_killed_runs(const LeftoverPlaces& places,
                                     std::chrono::system_clock::time_point started,
                                     const std::function<void(std::string_view)>& log);
// The same in this application's places, for files from before this process.
void remove_leftovers_of_killed_runs(const platform::AppHandle& app,
                                     const std::function<void(std::string_view)>& log);

}  // namespace tarvelo
