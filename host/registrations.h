// The routines and the state that run registers with the platform, gathered
// in one place. Each entry below is a placeholder until its own module lands:
// include that module's header here instead and drop the placeholder from
// registrations.cpp.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarvelo {

// Placeholder for the holder of the backend child: nothing to hold yet.
struct BackendProcess {};

// Placeholder setup hook: leaves the window on its first page.
platform::Result<void> setup_app(const platform::AppHandle& app);

// Placeholder command handler: knows no command, so the platform answers
// "not found".
bool dispatch_command(const platform::Invoke& call, const platform::Responder& respond);

// Placeholder window-event listener: the platform's default handling alone.
void handle_window_event(const platform::Window& window, const platform::WindowEvent& event);

// Placeholder second-instance callback: brings the window "main" forward.
void handle_second_instance(const platform::AppHandle& app,
                            std::vector<std::string> args,
                            std::string cwd);

}  // namespace tarvelo
