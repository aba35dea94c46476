// Programs that a test starts to watch how a child ends: one that ends at
// once with a chosen exit code, one that runs on until it is stopped. POSIX:
// sh; Windows: cmd.exe and the timeout.exe stand-in.
#pragma once

#include "os/process.h"

namespace tarvelo::testing {

os::LaunchOptions program_exiting_with(int code);
// Ends by itself after half a minute.
os::LaunchOptions program_running_on();

}  // namespace tarvelo::testing
