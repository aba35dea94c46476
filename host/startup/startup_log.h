// The start-up log: the shell's one diagnostic record, one line per event.
// A leaf: it includes nothing else of host/, so every folder may use it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "context/product.h"

namespace tarvelo {

// The identifier as a constant, not asked of the platform: the log must work
// before (and without) the application object.
inline constexpr std::string_view kStartupLogFolder = kAppIdentifier;
inline constexpr std::string_view kStartupLogFile = "startup.log";
// A message longer than this is cut and ends in "…": the longest real line (a
// path and a system error) is a few hundred bytes, and a page can make a line
// out of any text it sends.
inline constexpr std::size_t kStartupLogMessageLimit = 4096;
// Past this size the next line first renames the file to the previous one
// (replacing it) and starts a new file: a year of daily starts fits, and
// the two files together stay under 10 MiB.
inline constexpr std::uintmax_t kStartupLogFileLimit = 4 << 20;
inline constexpr std::string_view kStartupLogPreviousFile = "startup.old.log";

// $APPDATA (whatever it holds; empty is relative to the working folder), else
// the temporary folder, joined with the folder and file names above. Computed
// anew on every call.
std::filesystem::path startup_log_path();

// Appends "[<ms since 1970>] <message>\n". Opens, appends and closes on every
// call; any thread, any time; every failure is silent and loses only the line.
// The message is written as one line: bytes that are not UTF-8 become U+FFFD,
// control characters \uXXXX escapes, and past the limit above it is cut.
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
