// The WebKitGTK backend's own state behind the handles of platform.h. GTK and
// WebKit types stay in this folder.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/single_instance.h"
#include "url/url.h"

namespace platform {

// A window-manager state that was asked for and not yet confirmed: queries answer
// it for a moment, so a change reads back as applied right after it is asked.
struct PendingState {
  bool value = false;
  std::chrono::steady_clock::time_point until{};
};

struct Window::Impl : std::enable_shared_from_this<Window::Impl> {
  std::string label;
  AppHandle::Impl* app = nullptr;  // lives as long as the process
  std::atomic<bool> alive{true};

  // User-interface thread only.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set once a close was asked for, so a listener that closes again is not
  // called again.
  bool closing = false;
  std::string committed_uri;
  // Parsed once at its commit; every call is judged against it.
  std::optional<url::Url> committed_address;
  // Whether the main frame's current load has followed a redirect.
  bool load_redirected = false;
  bool committed_once = false;
  std::vector<std::string> queued_scripts;
  // Lets the next navigation into the own origin through, for a short while:
  // any own address (the platform's own loads) or, after an evaluation, only
  // the own addresses its script names, so a remote document cannot ride on
  // an unrelated evaluation into the own origin.
  std::chrono::steady_clock::time_point own_navigation_permit{};
  std::optional<std::vector<std::string>> own_navigation_targets;
  // The address of the platform's own first load.
  std::string first_page;
  GdkWindowState state = GdkWindowState(0);
  std::optional<PendingState> fullscreen, minimized, maximized;
  // The page's web process ending in a row, and when it last did.
  int crashes = 0;
  std::chrono::steady_clock::time_point last_crash{};
};

struct AppHandle::Impl : std::enable_shared_from_this<AppHandle::Impl> {
  Context context;
  std::map<std::type_index, std::any> states;
  CommandHandler handler;
  SetupHook setup;
  std::vector<WindowEventListener> listeners;
  LogHook log;
  std::shared_ptr<InstanceGuard> instance;

  std::thread::id ui_thread;
  GMainLoop* loop = nullptr;
  enum class Phase { Built, Running, Ended };
  std::atomic<Phase> phase{Phase::Built};
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};

  WebKitWebContext* web_context = nullptr;
  bool gl_compositing_off = false;
  // Calls from pages outside the own origin being handled right now (UI thread
  // only); what they make the platform evaluate grants no navigation permit.
  int remote_calls_in_progress = 0;
  std::string channel;
  // Navigations out of the own origin wait while the site data of earlier runs
  // is cleared (UI thread only).
  bool clearing_site_data = false;
  std::vector<WebKitPolicyDecision*> held_navigations;

  mutable std::mutex windows_mutex;
  std::vector<std::shared_ptr<Window::Impl>> windows;  // creation order

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
};

// Queues `task` on the user-interface thread's loop (never runs it in place).
void post_to_ui(std::function<void()> task);

inline constexpr auto kUiAnswerLimit = std::chrono::seconds(30);
inline constexpr std::string_view kUiTimeout = "the window did not answer in time";

// Runs `task` on the user-interface thread and waits for its answer; on that
// thread itself it runs in place.
template <class R>
R run_on_ui(const AppHandle::Impl& app, std::function<R()> task) {
  if (app.on_ui_thread())
    return task();
  auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(task));
  std::future<R> answer = packaged->get_future();
  post_to_ui([packaged] { (*packaged)(); });
  if (answer.wait_for(kUiAnswerLimit) != std::future_status::ready)
    return R(std::unexpect, std::string(kUiTimeout));
  return answer.get();
}

// Window creation and events (window.cpp).
Result<std::shared_ptr<Window::Impl>> create_window(AppHandle::Impl& app,
                                                    const WindowConfig& config);
// The address a configured first page loads: own page or absolute URL.
std::string first_page_address(std::string_view configured);
// Lets the window's first page through the own-origin check until a page commits.
void permit_first_page(Window::Impl& window);

// The web view's pieces (webview.cpp).
void register_own_scheme(AppHandle::Impl& app);
WebKitUserContentManager* new_content_manager(AppHandle::Impl& app, Window::Impl& window);
void attach_web_view(Window::Impl& window);
// Evaluates on the UI thread, queueing until the first page has committed.
void eval_on_ui(Window::Impl& window, std::string script);
// What a failed main-frame load reports, from the engine's error; `left_web`
// when a redirect took the load to an address that is not http(s).
LoadFailure::Reason load_failure_reason(const GError* error, bool left_web);

// Keeps a navigation's decision while earlier runs' site data is cleared; false
// when nothing is being cleared (app.cpp).
bool hold_navigation(AppHandle::Impl& app, WebKitPolicyDecision* decision);

// Whether web views should paint without GL compositing: where GL can only be
// software (Mesa is told so, or no GPU device stands in `dev_dir`) it costs
// the web process about 100 MiB and a slower start, and on a small till more
// frame time than it saves. WebKit's own compositing switches in the
// environment leave the choice to WebKit.
bool gl_compositing_off(const std::function<std::optional<std::string>(std::string_view)>& env,
                        const std::filesystem::path& dev_dir);

// Ends the process: through the loop when it runs, at once otherwise.
void request_exit(AppHandle::Impl& app, int code);

}  // namespace platform
