// The start-up log: the shell's one diagnostic record, one line per event.
// A leaf: it includes nothing else of host/, so every folder may use it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvelo {

// Equal to the application identifier but fixed here: the log must work
// before (and without) the application configuration.
inline constexpr std::string_view kStartupLogFolder = "com.tarvelo.app";
inline constexpr std::string_view kStartupLogFile = "startup.log";

// $APPDATA (whatever it holds; empty is relative to the working folder), else
// the temporary folder, joined with the folder and file names above. Computed
// anew on every call.
std::filesystem::path startup_log_path();

// Appends "[<ms since 1970>] <message>\n". Opens, appends and closes on every
// call; any thread, any time; every failure is silent and loses only the line.
// Under the shared temporary folder the folder must be a private one of ours
// and the file no link, so another user cannot redirect the line.
void log_startup(std::string&& message);
void log_startup(std::string_view message);
// Without it a string literal would match both overloads above.
inline void log_startup(const char* message) {
  log_startup(std::string_view(message));
}

// Whole milliseconds since 1970-01-01 UTC; 0 for an instant before it.
unsigned long long startup_log_millis(std::chrono::system_clock::time_point now);

}  // namespace tarvelo
