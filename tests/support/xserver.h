// An X server of a test's own: `Xvfb -displayfd` on a free display number,
// optionally with openbox on it (without a window manager, maximise, full
// screen and minimise change no window state). Both stop when the object goes.
//
//   auto x = tarvelo::e2e::XServer::start({.window_manager = true});
//   ASSERT_TRUE(x) << x.error();
//   setenv("DISPLAY", x->display().c_str(), 1);  // in the process that opens windows
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>

namespace tarvelo::e2e {

class XServer {
 public:
  struct Options {
    bool window_manager = false;
    std::string screen = "1920x1080x24";
    // Bound on the wait for the server (and the window manager) to come up.
    std::chrono::milliseconds start_limit = std::chrono::seconds(15);
  };

  static std::expected<XServer, std::string> start(Options options);
  static std::expected<XServer, std::string> start() { return start(Options{}); }

  XServer(XServer&& other) noexcept;
  XServer& operator=(XServer&& other) noexcept;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer();

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  XServer() = default;
  void stop();

  pid_t xvfb_ = -1;
  pid_t window_manager_ = -1;
  std::string display_;
};

}  // namespace tarvelo::e2e
