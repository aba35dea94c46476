// The start-up log's file rules, shared by the log and the fatal-signal path
// (which may call nothing that allocates). Private to the log and the hook.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "os/native_handle.h"

namespace tarvelo {

// Opens the log for appending; under the shared temporary folder without
// following a link and owner-only; `path` is UTF-8. os::kNoHandle on failure.
os::NativeHandle open_startup_log(const char* path, bool shared_parent);

// Writes one entry of whole lines (each ending in a line feed) at the end of
// the open log: a line that an earlier write left cut is ended first, and a
// write that stops part-way ends its own line when it can.
void write_startup_log_entry(os::NativeHandle file, const char* text, std::size_t size);

// Prepares the log's folder as log_startup does and answers whether it lies
// under the shared temporary folder; nothing is written.
bool prepare_startup_log_folder();

// Appends one entry of several lines with one time stamp, each line made safe
// and bounded as log_startup makes its message; the fatal-error hook's
// "PANIC: " entry holds the failure's message on a line of its own.
void log_startup_lines(std::initializer_list<std::string_view> lines);

}  // namespace tarvelo
