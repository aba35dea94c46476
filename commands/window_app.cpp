// The window command's ties to the platform window, apart from its rules.
#include "commands/window_commands.h"
#include "context/product.h"
#include "platform/platform.h"

namespace tarvelo {

// Each callback captures its own copy of the window handle, so the returned controls stay usable
// after the reference passed in has gone.
WindowControls window_controls(const platform::Window& window) {
  return {
      .set_fullscreen = [window](bool on) { return window.set_fullscreen(on); },
      .minimize = [window] { return window.minimize(); },
      .close = [window] { return window.close(); },
      .is_fullscreen = [window] { return window.is_fullscreen(); },
  };
}

std::expected<bool, std::string> controlar_ventana_pos(const platform::AppHandle& app,
                                                       const std::string& accion) {
  // Stays empty when the lookup finds nothing, and control_window turns that into its error text,
  // so no failure path is needed here.
  std::optional<WindowControls> controls;
  if (auto window = app.get_window(kMainWindowLabel))
    controls = window_controls(*window);
  return control_window(controls, accion);
}

}  // namespace tarvelo
