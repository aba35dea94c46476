// Looking at the X server from outside, as a user would: screenshots and the
// window manager's view of a window.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tarvelo::e2e {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// "#rrggbb", for messages.
std::string to_hex(Rgb colour);
// The largest difference of one channel.
int colour_distance(Rgb a, Rgb b);

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
  Rgb at(int x, int y) const;
  // How many pixels of the rectangle lie within `tolerance` of `colour`.
  int count_near(int x, int y, int w, int h, Rgb colour, int tolerance) const;
};

// The whole screen of `display` (ImageMagick's import).
std::expected<Screenshot, std::string> take_screenshot(const std::string& display);

struct WindowInfo {
  std::string id;
  std::string title;
  bool maximized = false;  // both _NET_WM_STATE_MAXIMIZED_VERT and _HORZ
  bool fullscreen = false;
  bool hidden = false;
  int x = 0, y = 0, width = 0, height = 0;
};

// Runs an X tool (wmctrl, xdotool, xprop...) on `display`: its standard
// output, or why it failed.
std::expected<std::string, std::string> run_x_tool(const std::string& display,
                                                   std::string program,
                                                   std::vector<std::string> args);

// Visible top-level windows whose title matches `title_regex` (xdotool).
std::expected<std::vector<std::string>, std::string> find_windows(const std::string& display,
                                                                  const std::string& title_regex);
// Title, state and geometry of the window `id` (xprop, xdotool).
std::expected<WindowInfo, std::string> query_window(const std::string& display,
                                                    const std::string& id);

}  // namespace tarvelo::e2e
