// Environment, well-known folders and the program's own path.
#pragma once

#include <chrono>
#include <cstddef>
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

// Creates `dir` owner-only (0700; on Windows a DACL for this user alone) with its parents, or
// accepts it when it already exists as a real folder owned by this user that nobody else can write
// to; refuses symbolic links and folders of other users.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`: a reader sees the old content or the new, never
// a mix. A file that stood there keeps its mode and, where this process may
// set them, its owner and group; a new one gets 0644. With `exact_mode` (files
// that hold secrets) the file gets exactly that mode and stays this user's.
// A symbolic link of this user is written through (its target is replaced,
// the link stays); one of another user is refused. The error is the system's
// text alone; the caller puts the file's name in front.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   std::optional<unsigned> exact_mode = {});

// write_file_atomic for a file that holds secrets and that a system service
// must read: owner-only (0600) on POSIX, where the service runs as root; on
// Windows its DACL grants LocalSystem, Administrators and this user alone.
std::expected<void, std::string> write_service_file_atomic(const std::filesystem::path& target,
                                                           std::string_view bytes);

// Takes every right away from the group and others on an existing file (what
// its links lead to). True when there were such rights, false when it was
// owner-only already; the error is the system's text.
std::expected<bool, std::string> make_owner_only(const std::filesystem::path& file);

// The temporary files that write_file_atomic leaves beside `target` when the
// process is killed part-way ("<name>.<hex>.tmp"), last changed before
// `before`, are removed; answers how many.
std::size_t remove_stale_write_temps(const std::filesystem::path& target,
                                     std::chrono::system_clock::time_point before);

// Removes `file` only when it is this user's own regular file: never a link,
// a folder or another user's file. True when it was removed.
bool remove_own_file(const std::filesystem::path& file);

// When this process started, to the millisecond or so: the moment the
// program's static initialisation ran.
std::chrono::system_clock::time_point process_start_time();

// The whole file as bytes, read straight from one open descriptor (no stream
// buffers: records are read on every command that needs them). Nothing when it
// is missing, not a regular file (a folder, a pipe) or cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& file);

// Milliseconds since 1970-01-01 UTC; 0 for a clock before that.
unsigned long long unix_millis();

}  // namespace os
