// What every backend shares behind the handles of platform.h, and what each one
// supplies. Internal to the platform: its backends and tests include it, product
// code never. A program gets its backend by linking exactly one backend
// library, which defines make_backend().
#pragma once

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

enum class WmState { Fullscreen, Minimized, Maximized };

// A backend's own parts of one window (its toolkit window and view).
struct NativeWindow {
  virtual ~NativeWindow() = default;
};

struct Window::Impl : std::enable_shared_from_this<Window::Impl> {
  std::string label;
  AppHandle::Impl* app = nullptr;  // lives as long as the process
  std::atomic<bool> alive{true};

  // User-interface thread only.
  std::unique_ptr<NativeWindow> native;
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
  std::optional<PendingState> fullscreen, minimized, maximized;
  // The page's web process ending in a row, and when it last did.
  int crashes = 0;
  std::chrono::steady_clock::time_point last_crash{};
};

class Backend;

struct AppHandle::Impl : std::enable_shared_from_this<AppHandle::Impl> {
  Context context;
  std::map<std::type_index, std::any> states;
  CommandHandler handler;
  SetupHook setup;
  std::vector<WindowEventListener> listeners;
  LogHook log;
  std::shared_ptr<InstanceGuard> instance;
  std::unique_ptr<Backend> backend;

  std::thread::id ui_thread;
  enum class Phase { Built, Running, Ended };
  std::atomic<Phase> phase{Phase::Built};
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};

  // Calls from pages outside the own origin being handled right now (UI thread
  // only); what they make the platform evaluate grants no navigation permit.
  int remote_calls_in_progress = 0;
  std::string channel;
  // Navigations out of the own origin wait while the site data of earlier runs
  // is cleared (UI thread only).
  bool clearing_site_data = false;
  std::vector<std::function<void()>> held_navigations;

  mutable std::mutex windows_mutex;
  std::vector<std::shared_ptr<Window::Impl>> windows;  // creation order

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
};

// ---------------------------------------------------------------------------
// What a backend supplies. Every call but post() comes on the user-interface
// thread; window calls only for a live window whose native parts exist.

class Backend {
 public:
  virtual ~Backend() = default;

  // Opens the display and the engine for `app` (its context is set), ready
  // for windows; an error text when there is no display.
  virtual Result<void> open(AppHandle::Impl& app) = 0;
  // The window and its view for `config`, shown as it asks, loading nothing
  // yet; sets window.native. An error text for a setting it cannot take.
  virtual Result<void> create_window(Window::Impl& window, const WindowConfig& config) = 0;
  // Ends the window at once; the backend then calls window_destroyed().
  virtual void destroy(Window::Impl& window) = 0;

  virtual void load(Window::Impl& window, const std::string& address) = 0;
  virtual void reload(Window::Impl& window) = 0;
  // Runs the script in the page's main world; its outcome is not waited for.
  virtual void evaluate(Window::Impl& window, const std::string& script) = 0;

  virtual void show(Window::Impl& window) = 0;
  virtual void focus(Window::Impl& window) = 0;
  // Asks the window manager; the answer comes later through wm_state_changed().
  virtual void ask_state(Window::Impl& window, WmState state, bool on) = 0;
  // The state as the window manager last confirmed it.
  virtual bool state(const Window::Impl& window, WmState state) const = 0;
  virtual bool is_visible(const Window::Impl& window) const = 0;
  virtual bool is_focused(const Window::Impl& window) const = 0;
  virtual std::string title(const Window::Impl& window) const = 0;
  // The view's current address, committed or not.
  virtual std::string url(const Window::Impl& window) const = 0;
  virtual std::pair<int, int> inner_size(const Window::Impl& window) const = 0;

  // Clears what earlier runs left in the views' site data that would act in
  // this one (service workers); `done` runs on the loop once it is gone.
  virtual void clear_site_data(std::function<void()> done) = 0;

  // Queues `task` on the loop, from any thread (never runs it in place).
  virtual void post(std::function<void()> task) = 0;
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs the loop until quit_loop().
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
};

// Defined by the backend library that the program links.
std::unique_ptr<Backend> make_backend();

// ---------------------------------------------------------------------------
// What the core does for the backends (core files).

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

// Ends the process: through the loop when it runs, at once otherwise.
void request_exit(AppHandle::Impl& app, int code);
// For tests in one process: the next build makes a new application.
void forget_application();
// Where the views keep their site data; nothing without a data folder.
std::optional<std::filesystem::path> site_data_dir(const AppHandle::Impl& app);

// Windows (window.cpp).
Result<std::shared_ptr<Window::Impl>> create_window(AppHandle::Impl& app,
                                                    const WindowConfig& config);
// The address a configured first page loads: own page or absolute URL.
std::string first_page_address(std::string_view configured);
// Lets the window's first page through the own-origin check until a page commits.
void permit_first_page(Window::Impl& window);
void notify(Window::Impl& window, const WindowEvent& event);
// The close button or close(): the listeners hear of it once.
void close_requested(Window::Impl& window);
void window_destroyed(Window::Impl& window);
// The window manager reported new states; confirmed asks stop standing in.
void wm_state_changed(Window::Impl& window);
// The page's web process ended: reload it after a pause, or give up and close.
void web_process_ended(Window::Impl& window, WindowEvent::Crash why);

// Pages (page.cpp).
// A document was committed in the main frame at `address`.
void page_committed(Window::Impl& window, std::string_view address);
// Evaluates, queueing until the first page has committed.
void eval_on_ui(Window::Impl& window, std::string script);
// A main-frame load failed (not cancelled or replaced).
void load_failed(Window::Impl& window, LoadFailure failure);
// Whether the failing load had been redirected to an address that is not http(s).
bool left_web(const Window::Impl& window, std::string_view failing);
enum class Navigation { Allow, Refuse, Hold };
// What becomes of a navigation of the main frame (or a new-window request) to `target`.
Navigation judge_navigation(Window::Impl& window, std::string_view target, bool new_window);
// Keeps a held navigation's `resume` until the site data is cleared.
void hold_navigation(AppHandle::Impl& app, std::function<void()> resume);
// A page's bridge message (nullopt: not a text) through parse, permission,
// built-ins and the handler. `reply` takes the answer's text once, on the
// user-interface thread, and is let go there; an unanswered call is answered
// with an error when its responder goes.
void route_bridge_call(Window::Impl& window,
                       std::optional<std::string> message,
                       std::function<void(const std::string&)> reply);
// The answer to a request for an own-origin address.
Result<ServedAsset> serve_own_request(const AppHandle::Impl& app, std::string_view uri);
// The shell is no browser: a download is cancelled by the backend and logged here.
void download_refused(AppHandle::Impl& app, std::string_view uri);

}  // namespace platform
