// The WebKitGTK backend's own parts. GTK and WebKit types stay in this folder.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/backend.h"

namespace platform {

struct GtkParts : NativeWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkWindowState state = GdkWindowState(0);
};

inline GtkParts& gtk_parts(const Window::Impl& w) {
  return static_cast<GtkParts&>(*w.native);
}

class GtkBackend : public Backend {
 public:
  Result<void> open(AppHandle::Impl& app) override;
  Result<void> create_window(Window::Impl& window, const WindowConfig& config) override;
  void destroy(Window::Impl& window) override;
  void load(Window::Impl& window, const std::string& address) override;
  void reload(Window::Impl& window) override;
  void evaluate(Window::Impl& window, const std::string& script) override;
  void show(Window::Impl& window) override;
  void focus(Window::Impl& window) override;
  void ask_state(Window::Impl& window, WmState state, bool on) override;
  bool state(const Window::Impl& window, WmState state) const override;
  bool is_visible(const Window::Impl& window) const override;
  bool is_focused(const Window::Impl& window) const override;
  std::string title(const Window::Impl& window) const override;
  std::string url(const Window::Impl& window) const override;
  std::pair<int, int> inner_size(const Window::Impl& window) const override;
  void clear_site_data(std::function<void()> done) override;
  void post(std::function<void()> task) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void run_loop() override;
  void quit_loop() override;

  GMainLoop* loop = nullptr;
  WebKitWebContext* web_context = nullptr;
  bool gl_compositing_off = false;
};

inline GtkBackend& gtk_backend(const AppHandle::Impl& app) {
  return static_cast<GtkBackend&>(*app.backend);
}

// The web view's pieces (webview.cpp).
void register_own_scheme(AppHandle::Impl& app);
WebKitUserContentManager* new_content_manager(AppHandle::Impl& app, Window::Impl& window);
void attach_web_view(Window::Impl& window);
// What a failed main-frame load reports, from the engine's error; `left_web`
// when a redirect took the load to an address that is not http(s).
LoadFailure::Reason load_failure_reason(const GError* error, bool left_web);

// Whether web views should paint without GL compositing: where GL can only be
// software (Mesa is told so, or no GPU device stands in `dev_dir`) it costs
// the web process about 100 MiB and a slower start, and on a small till more
// frame time than it saves. WebKit's own compositing switches in the
// environment leave the choice to WebKit.
bool gl_compositing_off(const std::function<std::optional<std::string>(std::string_view)>& env,
                        const std::filesystem::path& dev_dir);

}  // namespace platform
