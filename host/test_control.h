// Test builds only (Tarvelo_faults): lets an end-to-end test act in the window
// as a user would, by clicking and typing through page scripts. Nothing in the
// shipped program calls it, so it is never linked there.
#pragma once

#include "platform/platform.h"

namespace tarvelo {

// With TARVELO_TEST_CONTROL_DIR set, a detached thread takes every "*.js" file
// that appears in that folder, in name order, removes it and evaluates its
// text in the window "main". A script reports back on its own (a fetch to the
// test's loopback server). Without the variable it does nothing.
void start_test_control(const platform::AppHandle& app);

}  // namespace tarvelo
