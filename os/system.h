// Environment, well-known folders and the program's own path.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace os {

// Nothing when the variable is not set at all (an empty value is set).
std::optional<std::string> get_env(std::string_view name);
std::filesystem::path temp_dir();
std::expected<std::filesystem::path, std::string> current_exe();

// Creates `dir` owner-only (0700) with its parents, or accepts it when it
// already exists as a real folder owned by this user that nobody else can
// write to; refuses symbolic links and folders of other users.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`: a reader sees the old content or the new, never
// a mix. `mode` is applied to the temporary file before anything is written.
// The error is the system's text alone; the caller puts the file's name in front.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   unsigned mode = 0644);

// Milliseconds since 1970-01-01 UTC; 0 for a clock before that.
unsigned long long unix_millis();

}  // namespace os
