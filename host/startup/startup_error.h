// The start-up error display: how the shell tells the user that starting the
// local server failed. A leaf like the start-up log: lower folders include it.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarvelo {

// "No se pudo iniciar Tarvelo. " and the message with every "Reinstalá"
// turned into "Revisá la instalación o reinstalá".
std::string startup_error_text(std::string_view message);

// Logs the message and, when the window "main" exists, shows it there. Any
// thread; never fails towards the caller.
void show_startup_error(const platform::AppHandle& app, std::string_view message);

}  // namespace tarvelo
