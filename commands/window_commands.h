// controlar_ventana_pos: the point-of-sale pages put the main window into or
// out of full screen, minimise it or close it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class AppHandle;
class Window;
}  // namespace platform

namespace tarvelo {

// The window operations the command uses, so its rules can be tested apart
// from a real window. Each answers the platform's display text on failure.
struct WindowControls {
  std::function<std::expected<void, std::string>(bool on)> set_fullscreen;
  std::function<std::expected<void, std::string>()> minimize;
  // Goes through the window-event listeners like the close button, so the
  // rule that keeps or stops the backend applies.
  std::function<std::expected<void, std::string>()> close;
  std::function<std::expected<bool, std::string>()> is_fullscreen;
};
WindowControls window_controls(const platform::Window& window);

// "entrar", "salir", "minimizar" answer the full-screen state read after the
// change; "cerrar" answers false. A missing window is reported before the
// action is looked at.
std::expected<bool, std::string> control_window(const std::optional<WindowControls>& window,
                                                std::string_view accion);

// The command body: the window "main", looked up on every call.
std::expected<bool, std::string> controlar_ventana_pos(const platform::AppHandle& app,
                                                       const std::string& accion);

}  // namespace tarvelo
