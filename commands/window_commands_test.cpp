/*
 * Drives control_window with callbacks that record into a FakeWindow, so the tests can check both
 * the answer and the exact sequence of window calls without a platform window. One named call can
 * be made to fail through fail_on, which shows how errors travel back to the caller.
 */
#include "commands/window_commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvelo {
namespace {

// A window that keeps its state and the calls it received.
struct FakeWindow {
  bool fullscreen = false;
  std::vector<std::string> calls;
  std::string fail_on;

  // The callbacks hold a pointer to this object, so it must outlive the controls and stay in place
  // while they are in use.
  WindowControls controls() {
    auto result = [this](const std::string& call) -> std::expected<void, std::string> {
      // Recorded before the failure check, so a failing call appears in the list too.
      calls.push_back(call);
      if (call == fail_on)
        return std::unexpected("window gone: " + call);
      return {};
    };
    return {
        .set_fullscreen =
            [this, result](bool on) {
              auto r = result(on ? "fullscreen on" : "fullscreen off");
              // A failed switch leaves the state as it was.
              if (r)
                fullscreen = on;
              return r;
            },
        .minimize = [result] { return result("minimize"); },
        .close = [result] { return result("close"); },
        .is_fullscreen = [this, result]() -> std::expected<bool, std::string> {
          if (auto r = result("is_fullscreen"); !r)
            return std::unexpected(r.error());
          return fullscreen;
        },
    };
  }
};

TEST(WindowControl, EachActionAndItsAnswer) {
  FakeWindow w;
  // An expected equals a plain bool only if it holds a value, so each of these lines also rules
  // out an error.
  EXPECT_EQ(control_window(w.controls(), "entrar"), true);
  EXPECT_EQ(control_window(w.controls(), "entrar"), true);
  EXPECT_EQ(control_window(w.controls(), "minimizar"), true);
  EXPECT_EQ(control_window(w.controls(), "salir"), false);
  EXPECT_EQ(control_window(w.controls(), "salir"), false);
  EXPECT_EQ(control_window(w.controls(), "cerrar"), false);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"fullscreen on", "is_fullscreen", "fullscreen on",
                                               "is_fullscreen", "minimize", "is_fullscreen",
                                               "fullscreen off", "is_fullscreen", "fullscreen off",
                                               "is_fullscreen", "close"}));
}

TEST(WindowControl, UnknownActionsAndAMissingWindow) {
  FakeWindow w;
  for (std::string accion : {"Entrar", "CERRAR", " salir", "minimizar ", "", "cerrar\n"}) {
    SCOPED_TRACE(accion);
    EXPECT_EQ(control_window(w.controls(), accion).error(), "Acción de ventana desconocida.");
  }
  EXPECT_TRUE(w.calls.empty());
  // Even "nada", which is no valid action, gets the missing-window text here.
  for (std::string accion : {"entrar", "cerrar", "nada"})
    EXPECT_EQ(control_window(std::nullopt, accion).error(),
              "No se encontró la ventana principal de Tarvelo.");
}

TEST(WindowControl, PlatformFailuresPassThroughUnchanged) {
  for (std::string failing : {"fullscreen on", "is_fullscreen", "minimize", "close"}) {
    SCOPED_TRACE(failing);
    FakeWindow w;
    w.fail_on = failing;
    // "is_fullscreen" has no action of its own, so it falls to "entrar": the switch succeeds and
    // the read after it fails.
    std::string accion = failing == "minimize" ? "minimizar"
                         : failing == "close"  ? "cerrar"
                                               : "entrar";
    EXPECT_EQ(control_window(w.controls(), accion).error(), "window gone: " + failing);
  }
}

}  // namespace
}  // namespace tarvelo
