#include "host/test_control.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "context/product.h"
#include "os/system.h"
#include "os/text.h"
#include "records/record_json.h"

namespace tarvelo {
namespace {

constexpr std::string_view kControlDirVariable = "TARVELO_TEST_CONTROL_DIR";
constexpr std::chrono::milliseconds kPollPause{50};

std::vector<std::filesystem::path> waiting_scripts(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".js")
      found.push_back(entry.path());
  }
  // Sorted as paths, not numbers: 10.js runs before 2.js.
  std::sort(found.begin(), found.end());
  return found;
}

void control_loop(platform::AppHandle app, std::filesystem::path dir) {
  for (;;) {
    for (const auto& file : waiting_scripts(dir)) {
      std::optional<std::string> script = read_whole_file(file);
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      if (!script)
        continue;
      if (auto window = app.get_window(kMainWindowLabel))
        (void)window->eval(*std::move(script));
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

}  // namespace

void start_test_control(const platform::AppHandle& app) {
  std::optional<std::string> dir = os::get_env(kControlDirVariable);
  if (!dir || dir->empty())
    return;
  std::thread(control_loop, app, os::path_from_utf8(*dir)).detach();
}

}  // namespace tarvelo
