// A backend without a display: windows and views in memory, evaluated scripts
// recorded, window-manager states kept, and a loop that runs posted tasks.
// Programs that link it get it from Builder::build like the GTK one; tests
// drive its windows through the hooks below, on the thread that built the
// application, as the engine would (the window is named by its label).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"

namespace platform::headless {

// The scripts the window was given to run, in order; the addresses it was
// asked to load, in order.
std::vector<std::string> scripts(std::string_view label);
std::vector<std::string> loads(std::string_view label);
// A document of the main frame committing at `address`.
void commit(std::string_view label, std::string_view address);
// A bridge message as the isolated-world script posts it (nullopt: not a
// text). Answers the reply text once the route has answered, running the
// loop's tasks meanwhile; nothing when no answer came within `limit`.
std::optional<std::string> send(std::string_view label,
                                std::optional<std::string> message,
                                std::chrono::milliseconds limit = std::chrono::seconds(5));
// The same for a call from the document committed at `page_url`.
std::optional<std::string> call(std::string_view label,
                                std::string_view page_url,
                                std::string_view command,
                                std::string_view args_json = "{}");
// A navigation of the main frame (or a new-window request) to `target`.
Navigation navigate(std::string_view label, std::string_view target, bool new_window = false);
// The main frame's load failing; `redirected` when it had followed a redirect.
void fail_load(std::string_view label, LoadFailure failure, bool redirected = false);
// The window manager telling the window's state.
void confirm_state(std::string_view label, WmState state, bool on);
// Runs the loop's tasks that are due; answers how many ran.
int run_pending();
// Lets the next Builder::build make a new application in this process.
void reset();

}  // namespace platform::headless
