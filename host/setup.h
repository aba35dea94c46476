// The setup hook: what the window "main" shows first. It starts the watchdog,
// reads the role (adopting the installer's choice when there is none) and
// sends a terminal to its connecting page, starts a server's backend, or
// sends a new computer to the role choice.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "records/mode_config.h"

namespace tarvelo {

inline constexpr std::string_view kInstallerChoiceFile = "modo-instalacion.json";

// Everything the hook reaches outside itself, so tests can set it.
struct SetupWorld {
  // The application data folder, or resolve_app_data_dir's message; asked anew at every use.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  std::function<void(std::string_view line)> log;
  std::function<std::optional<std::string>(std::string_view name)> get_env;
  std::function<void()> start_watchdog;
  // Starts the navigation of the window "main" to `target`; does not wait.
  std::function<void(std::string target)> navigate;
  std::function<std::expected<void, std::string>()> start_backend;
  std::function<void(std::string_view message)> show_startup_error;
};

// %PROGRAMDATA%\Tarvelo\modo-instalacion.json, adopted into modo.json when it
// is an acceptable choice; the record as the installer wrote it, or nothing.
std::optional<ModoConfig> adopt_installer_choice(const SetupWorld& world);

// "conectando.html?s=" and the address without apostrophes and double quotes.
std::string connecting_page_target(const std::optional<std::string>& servidor);

// The hook's steps on `world`; never fails.
void run_setup(const SetupWorld& world);

// The registered hook: run_setup on the application's world.
platform::Result<void> setup_app(const platform::AppHandle& app);

// What a navigation thread needs: evaluate a script in the window "main"
// (false when there is none or it refuses) and pause.
struct NavigationWorld {
  std::function<bool(std::string script)> eval_in_main;
  std::function<void(std::chrono::milliseconds)> sleep;
};
inline constexpr int kNavigationTries = 50;
inline constexpr std::chrono::milliseconds kNavigationPause{100};

// Up to 50 tries 100 ms apart; true once the script was handed over.
bool navigate_with_retries(const NavigationWorld& world, std::string_view target);

// Body of a detached thread: the retries above on the window "main".
void navigate_main_window(platform::AppHandle app, std::string target);

}  // namespace tarvelo
