// The start-up log's file rules, shared by the log and the fatal-signal path
// (which may call nothing that allocates). Private to the log and the hook.
#pragma once

namespace tarvelo {

// open(2) for appending; under the shared temporary folder without following
// a link and owner-only. -1 on failure.
int open_startup_log(const char* path, bool shared_parent);

// Prepares the log's folder as log_startup does and answers whether it lies
// under the shared temporary folder; nothing is written.
bool prepare_startup_log_folder();

}  // namespace tarvelo
