/*
 * Runs command-line X tools and turns their output into screenshots and window data. Most calls go
 * through run_x_tool, which treats a timeout or a non-zero exit code as failure; the window search
 * launches its tool directly because there a non-zero code can simply mean no match. A screenshot
 * is held in memory as raw pixels, so looking up and counting colours needs no further contact
 * with the X server.
 */
#include "tests/support/screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "os/process.h"

namespace tarvelo::e2e {

namespace {

using namespace std::chrono_literals;

// The value after "= " on the line that starts with `property`.
std::string property_line(const std::string& text, const std::string& property) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The "(" stops a longer property name with the same start from matching.
    // `_NET_WM_NAME(UTF8_STRING) = "Tarvelo"` yields the title still in its quotes; a property the
    // window lacks has no such line and yields an empty string.
    if (line.starts_with(property + "(")) {
      const auto at = line.find("= ");
      return at == std::string::npos ? std::string() : line.substr(at + 2);
    }
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> run_x_tool(const std::string& display,
                                                   std::string program,
                                                   std::vector<std::string> args) {
  os::LaunchOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.env_additions = {{"DISPLAY", display}};
  auto out = os::run_captured(options, 15s);
  if (!out)
    return std::unexpected(out.error());
  // The error text carries the tool's stderr, which a failed assertion can then print.
  if (out->timed_out || out->status.code != 0) {
    return std::unexpected(options.program + " failed: " + out->err);
  }
  return out->out;
}

std::string to_hex(Rgb colour) {
  // Seven characters and the terminating zero.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

int colour_distance(Rgb a, Rgb b) {
  // The channels are promoted to int before subtracting, so a negative difference does not wrap.
  // 17181c against 19181a gives 2.
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

Rgb Screenshot::at(int x, int y) const {
  // Points outside the image read as black, so a rectangle may reach over the edge; its outside
  // pixels then count only if the colour sought is within tolerance of black.
  if (x < 0 || y < 0 || x >= width || y >= height)
    return {};
  // Rows follow each other without padding: in an image 1400 wide, (10, 2) starts at (2 * 1400 +
  // 10) * 3 = 8430.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

int Screenshot::count_near(int x, int y, int w, int h, Rgb colour, int tolerance) const {
  int count = 0;
  for (int row = y; row < y + h; ++row) {
    for (int column = x; column < x + w; ++column) {
      if (colour_distance(at(column, row), colour) <= tolerance)
        ++count;
    }
  }
  return count;
}

std::expected<Screenshot, std::string> take_screenshot(const std::string& display) {
  // A depth of 8 gives one byte per channel, as the parser below expects; "ppm:-" writes the image
  // to standard output.
  auto bytes = run_x_tool(display, "import", {"-window", "root", "-depth", "8", "ppm:-"});
  if (!bytes)
    return std::unexpected(bytes.error());
  // P6 <width> <height> <max> and one blank, then the pixels.
  std::istringstream head(*bytes);
  std::string magic;
  int max = 0;
  Screenshot shot;
  head >> magic >> shot.width >> shot.height >> max;
  if (magic != "P6" || max != 255 || shot.width <= 0 || shot.height <= 0) {
    return std::unexpected("not an 8-bit PPM screenshot");
  }
  // The stream stands right after the maximum, and exactly one blank follows. After "P6\n1400
  // 900\n255" that is offset 15, so pixels start at 16. Skipping whitespace in general could
  // swallow pixel bytes that look like blanks.
  const std::size_t start = static_cast<std::size_t>(head.tellg()) + 1;
  const std::size_t size = static_cast<std::size_t>(shot.width) * shot.height * 3;
  if (bytes->size() < start + size)
    return std::unexpected("screenshot cut short");
  shot.rgb.assign(bytes->begin() + start, bytes->begin() + start + size);
  return shot;
}

std::expected<std::vector<std::string>, std::string> find_windows(const std::string& display,
                                                                  const std::string& title_regex) {
  os::LaunchOptions options;
  options.program = "xdotool";
  options.args = {"search", "--onlyvisible", "--name", title_regex};
  options.env_additions = {{"DISPLAY", display}};
  // The exit code is not examined, so an empty list means just that no ids were printed; an error
  // means that the tool could not be run.
  auto out = os::run_captured(options, 15s);
  if (!out)
    return std::unexpected(out.error());
  // xdotool answers 1 when nothing matches: no window yet.
  std::vector<std::string> ids;
  std::istringstream lines(out->out);
  for (std::string id; lines >> id;)
    ids.push_back(id);
  return ids;
}

std::expected<WindowInfo, std::string> query_window(const std::string& display,
                                                    const std::string& id) {
  auto props = run_x_tool(display, "xprop", {"-id", id, "_NET_WM_NAME", "_NET_WM_STATE"});
  if (!props)
    return std::unexpected(props.error());
  // The two tools run one after the other, so state and geometry can come from slightly different
  // moments; callers that wait for a change should query again.
  auto geometry = run_x_tool(display, "xdotool", {"getwindowgeometry", "--shell", id});
  if (!geometry)
    return std::unexpected(geometry.error());

  WindowInfo info;
  info.id = id;
  std::string title = property_line(*props, "_NET_WM_NAME");
  // xprop prints string values in quotes.
  if (title.size() >= 2 && title.front() == '"' && title.back() == '"') {
    title = title.substr(1, title.size() - 2);
  }
  info.title = title;
  const std::string state = property_line(*props, "_NET_WM_STATE");
  // The state is a comma-separated list of atoms, so each is searched for by name; a missing
  // property leaves all the flags false.
  info.maximized = state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
                   state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  info.fullscreen = state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
  info.hidden = state.find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  std::istringstream lines(*geometry);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    const std::string key = line.substr(0, eq);
    // "WIDTH=1400" splits at 5 and the number is read from 6. Other keys in the output are
    // ignored, and a key that is absent leaves its field 0.
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X")
      info.x = value;
    if (key == "Y")
      info.y = value;
    if (key == "WIDTH")
      info.width = value;
    if (key == "HEIGHT")
      info.height = value;
  }
  return info;
}

}  // namespace tarvelo::e2e
