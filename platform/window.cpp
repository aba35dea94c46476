/*
 * Runs the part of a window that does not depend on the backend: creation and first page, state
 * requests, the close sequence and recovery from a dead web process. Window methods that need the
 * native window go through on_window, which carries the work to the user-interface thread and
 * answers an error once the window is gone; eval is queued without waiting. Closing passes through
 * close_requested and the backend's destroy, and window_destroyed asks the application to exit
 * once no window is left.
 */
#include "os/text.h"
#include "platform/backend.h"
#include "url/url.h"

namespace platform {
namespace {

constexpr std::string_view kGonePrefix = "window `";
constexpr std::string_view kGoneSuffix = "` no longer exists";
constexpr std::string_view kDuplicateLabel = "a window with this label already exists: ";
// How long a state that was asked of the window manager reads back as asked.
constexpr auto kPendingStateHold = std::chrono::seconds(2);
// A page whose process ends is reloaded after a pause that doubles each time
// in a row; past the last reload the window is closed. A crash this long after
// the one before counts from the first again.
constexpr int kCrashReloads = 4;
constexpr auto kFirstCrashPause = std::chrono::milliseconds(1000);
constexpr auto kCrashCountLasts = std::chrono::seconds(60);

std::string gone(const std::string& label) {
  return std::string(kGonePrefix) + os::utf8_lossy(label) + std::string(kGoneSuffix);
}

// A listener may close the window again from inside the CloseRequested event. That inner call
// finds `closing` set, skips the event and reaches destroy first, so the outer call has to look at
// `native` afresh before destroying.
void close_now(Window::Impl& w) {
  close_requested(w);
  if (w.native)
    w.app->backend->destroy(w);
}

std::optional<PendingState>& pending_of(Window::Impl& w, WmState state) {
  switch (state) {
    case WmState::Fullscreen:
      return w.fullscreen;
    case WmState::Minimized:
      return w.minimized;
    case WmState::Maximized:
      break;
  }
  return w.maximized;
}

// During the hold the asked value answers, so is_fullscreen right after set_fullscreen(true) gives
// true even if the window manager has not acted yet. Afterwards the request is forgotten and the
// backend's own state counts.
bool read_state(Window::Impl& w, WmState state) {
  std::optional<PendingState>& pending = pending_of(w, state);
  if (pending && std::chrono::steady_clock::now() < pending->until)
    return pending->value;
  pending.reset();
  return w.app->backend->state(w, state);
}

// The request is stored after the backend call, so a change reported during that call is compared
// with the older request and cannot clear this one. Asking again starts the two seconds anew.
void ask_state(Window::Impl& w, WmState state, bool on) {
  w.app->backend->ask_state(w, state, on);
  pending_of(w, state) = PendingState{on, std::chrono::steady_clock::now() + kPendingStateHold};
}

// Runs `body` on the user-interface thread against a live window.
template <class R>
R on_window(const std::shared_ptr<Window::Impl>& w, std::function<R(Window::Impl&)> body) {
  // Checked here to spare a dead window the trip, and again inside the task, because the window
  // may go while the task waits for its turn. The captured pointer keeps the Impl alive until
  // then.
  if (!w->alive)
    return R(std::unexpect, gone(w->label));
  return run_on_ui<R>(*w->app, [w, body = std::move(body)]() -> R {
    if (!w->alive || !w->native)
      return R(std::unexpect, gone(w->label));
    return body(*w);
  });
}

void reload_after_crash(Window::Impl& w) {
  if (!w.alive || !w.native)
    return;
  if (w.committed_once) {
    w.app->backend->reload(w);
    return;
  }
  // Ended before the first page committed: that page again, as at creation.
  permit_first_page(w);
  w.app->backend->load(w, w.first_page);
}

}  // namespace

void notify(Window::Impl& w, const WindowEvent& event) {
  // Works on a copy, so a listener that registers another one meanwhile does not invalidate the
  // loop.
  std::vector<WindowEventListener> listeners = w.app->listeners;
  for (const auto& listener : listeners) {
    // The handle is made per call so listeners may keep it.
    Window handle(w.shared_from_this());
    listener(handle, event);
  }
}

void close_requested(Window::Impl& w) {
  if (std::exchange(w.closing, true))
    return;
  notify(w, WindowEvent{WindowEvent::Kind::CloseRequested});
}

void window_destroyed(Window::Impl& w) {
  if (!w.alive.exchange(false))
    return;
  notify(w, WindowEvent{WindowEvent::Kind::Destroyed});
  bool any_left = !AppHandle(w.app->shared_from_this()).windows().empty();
  if (!any_left)
    request_exit(*w.app, 0);
}

void wm_state_changed(Window::Impl& w) {
  for (WmState state : {WmState::Fullscreen, WmState::Minimized, WmState::Maximized}) {
    std::optional<PendingState>& pending = pending_of(w, state);
    if (pending && pending->value == w.app->backend->state(w, state))
      pending.reset();
  }
}

// A dead web process leaves the view blank for good: bring the page back, or
// close the window, so that the process ends and the next start is a fresh one.
void web_process_ended(Window::Impl& w, WindowEvent::Crash why) {
  auto now = std::chrono::steady_clock::now();
  // Measured from the previous crash, not from the first of the row: crashes 50 seconds apart keep
  // counting up, while one 61 seconds after the last counts as 1.
  if (now - w.last_crash > kCrashCountLasts)
    w.crashes = 0;
  w.last_crash = now;
  WindowEvent event{WindowEvent::Kind::WebProcessCrashed};
  event.crashes = ++w.crashes;
  event.why = why;
  std::shared_ptr<Window::Impl> self = w.shared_from_this();
  if (event.crashes > kCrashReloads) {
    event.kind = WindowEvent::Kind::WebProcessGaveUp;
    notify(w, event);
    // Not inside the view's own signal.
    post_to_ui([self] {
      if (self->alive)
        close_now(*self);
    });
    return;
  }
  // Crashes 1 to 4 wait 1, 2, 4 and 8 seconds; the fifth took the branch above and closes the
  // window.
  event.reload_in = kFirstCrashPause * (1 << (event.crashes - 1));
  notify(w, event);
  w.app->backend->post_after(event.reload_in, [self] { reload_after_crash(*self); });
}

std::string first_page_address(std::string_view configured) {
  if (auto parsed = url::parse(configured); parsed)
    return parsed->href();
  return own_page_url(configured);
}

Result<std::shared_ptr<Window::Impl>> create_window(AppHandle::Impl& app, const WindowConfig& cfg) {
  if (AppHandle(app.shared_from_this()).get_window(cfg.label))
    return std::unexpected(std::string(kDuplicateLabel) + os::utf8_lossy(cfg.label));
  auto w = std::make_shared<Window::Impl>();
  w->label = cfg.label;
  w->app = &app;
  // The window joins app.windows only after the backend has made it, so a failure here leaves no
  // entry behind and its label stays free.
  if (auto made = app.backend->create_window(*w, cfg); !made)
    return std::unexpected(made.error());
  {
    std::lock_guard lock(app.windows_mutex);
    app.windows.push_back(w);
  }
  w->first_page = first_page_address(cfg.url);
  // Must come before the load, or an own first page could be judged without its permit.
  permit_first_page(*w);
  app.backend->load(*w, w->first_page);
  return w;
}

// For an own page the permit has no end but names a single address. For a remote page it is
// cleared, so a redirect from there finds nothing to use.
void permit_first_page(Window::Impl& w) {
  // Open until the first commit however late the loop decides the load (a
  // setup hook may hold the thread for long), and for that one address only.
  if (is_own_origin(w.first_page)) {
    w.own_navigation_permit = std::chrono::steady_clock::time_point::max();
    w.own_navigation_targets = std::vector<std::string>{w.first_page};
  } else {
    w.own_navigation_permit = {};
    w.own_navigation_targets.reset();
  }
}

// ---------------------------------------------------------------------------
// Window

Window::Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

const std::string& Window::label() const {
  return impl_->label;
}

AppHandle Window::app() const {
  return AppHandle(impl_->app->shared_from_this());
}

// Success means that the script was handed on, not that it ran or did not throw. On the
// user-interface thread it is handled at once, elsewhere it is posted.
Result<void> Window::eval(std::string script) const {
  if (!impl_->alive)
    return std::unexpected(gone(impl_->label));
  std::shared_ptr<Impl> w = impl_;
  if (w->app->on_ui_thread()) {
    eval_on_ui(*w, std::move(script));
  } else {
    post_to_ui([w, script = std::move(script)]() mutable { eval_on_ui(*w, std::move(script)); });
  }
  return {};
}

Result<void> Window::show() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    w.app->backend->show(w);
    return {};
  });
}

Result<void> Window::unminimize() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    ask_state(w, WmState::Minimized, false);
    return {};
  });
}

Result<void> Window::set_focus() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    w.app->backend->focus(w);
    return {};
  });
}

Result<void> Window::minimize() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    ask_state(w, WmState::Minimized, true);
    return {};
  });
}

Result<void> Window::set_fullscreen(bool on) const {
  return on_window<Result<void>>(impl_, [on](Impl& w) -> Result<void> {
    ask_state(w, WmState::Fullscreen, on);
    return {};
  });
}

Result<void> Window::toggle_maximize() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    // Goes by read_state, so a second toggle within the hold reverses the first request instead of
    // repeating it while the window manager lags behind.
    ask_state(w, WmState::Maximized, !read_state(w, WmState::Maximized));
    return {};
  });
}

Result<void> Window::close() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    close_now(w);
    return {};
  });
}

Result<bool> Window::is_visible() const {
  return on_window<Result<bool>>(
      impl_, [](Impl& w) -> Result<bool> { return w.app->backend->is_visible(w); });
}

Result<bool> Window::is_fullscreen() const {
  return on_window<Result<bool>>(
      impl_, [](Impl& w) -> Result<bool> { return read_state(w, WmState::Fullscreen); });
}

Result<bool> Window::is_minimized() const {
  return on_window<Result<bool>>(
      impl_, [](Impl& w) -> Result<bool> { return read_state(w, WmState::Minimized); });
}

Result<bool> Window::is_maximized() const {
  return on_window<Result<bool>>(
      impl_, [](Impl& w) -> Result<bool> { return read_state(w, WmState::Maximized); });
}

Result<bool> Window::is_focused() const {
  return on_window<Result<bool>>(
      impl_, [](Impl& w) -> Result<bool> { return w.app->backend->is_focused(w); });
}

Result<std::string> Window::title() const {
  return on_window<Result<std::string>>(impl_, [](Impl& w) -> Result<std::string> {
    return os::utf8_lossy(w.app->backend->title(w));
  });
}

Result<std::string> Window::url() const {
  return on_window<Result<std::string>>(
      impl_, [](Impl& w) -> Result<std::string> { return os::utf8_lossy(w.app->backend->url(w)); });
}

Result<std::pair<int, int>> Window::inner_size() const {
  return on_window<Result<std::pair<int, int>>>(
      impl_, [](Impl& w) -> Result<std::pair<int, int>> { return w.app->backend->inner_size(w); });
}

}  // namespace platform
