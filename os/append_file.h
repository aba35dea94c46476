// A file that lines are appended to, at the level of a descriptor so that a
// fatal-signal handler may use it too: nothing here allocates or takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/native_handle.h"

namespace os {

// Opens `path` (UTF-8) for appending (and reading its end), creating it:
// readable by everyone the mask allows, or owner-only and never through a
// symbolic link when `private_file` is set (a folder that others share).
// kNoHandle when it cannot be opened.
NativeHandle open_append(const char* path, bool private_file) noexcept;

// Writes all of `size` bytes, going on after a short write; answers how many
// were written, fewer when the rest could not be.
std::size_t write_all(NativeHandle file, const char* data, std::size_t size) noexcept;

// Whether the file is empty or ends with a line feed, i.e. no earlier write
// was cut off in the middle of a line.
bool ends_at_line_start(NativeHandle file) noexcept;

// The size of the open file; 0 when it cannot be known.
std::uint64_t open_file_size(NativeHandle file) noexcept;

// Whether `path` (not followed when it is a link) still names the open file.
bool names_open_file(const char* path, NativeHandle file) noexcept;

void close_file(NativeHandle file) noexcept;

}  // namespace os
