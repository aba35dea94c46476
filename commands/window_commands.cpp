/*
 * Turns a Spanish action word into calls on the supplied window callbacks and reduces their
 * results to one bool or an error text. Callback errors are handed on unchanged, and the first
 * failure ends the command.
 */
#include "commands/window_commands.h"

namespace tarvelo {
namespace {

constexpr std::string_view kNoMainWindowText = "No se encontró la ventana principal de Tarvelo.";
constexpr std::string_view kUnknownActionText = "Acción de ventana desconocida.";

}  // namespace

std::expected<bool, std::string> control_window(const std::optional<WindowControls>& window,
                                                std::string_view accion) {
  if (!window)
    return std::unexpected(std::string(kNoMainWindowText));
  std::expected<void, std::string> done;
  if (accion == "entrar") {
    done = window->set_fullscreen(true);
  } else if (accion == "salir") {
    done = window->set_fullscreen(false);
  } else if (accion == "minimizar") {
    done = window->minimize();
  } else if (accion == "cerrar") {
    if (auto closed = window->close(); !closed)
      return std::unexpected(closed.error());
    // Returning here skips the state read at the end, so nothing is asked of a window that has
    // just been told to close.
    return false;
  } else {
    return std::unexpected(std::string(kUnknownActionText));
  }
  if (!done)
    return std::unexpected(done.error());
  return window->is_fullscreen();
}

}  // namespace tarvelo
