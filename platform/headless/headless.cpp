/*
 * Stands in for a real window system with plain memory: each window's native part is a record of
 * what it was told, and a deque of timed tasks serves as the event loop. The hooks at the bottom
 * find the backend through g_backend, look a window up by label, and either read its record or
 * call the shared page logic as an engine would. The mutex covers the task queue, so other threads
 * may post; window records and the label map have no lock. Hooks that take a label need a live
 * backend and a window that is still registered.
 */
#include "platform/headless/headless.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "os/text.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct HeadlessParts : NativeWindow {
  std::string title;
  std::string url;
  bool visible = false;
  bool focused = false;
  std::pair<int, int> size;
  std::map<WmState, bool> states;
  std::vector<std::string> loads;
  std::vector<std::string> scripts;
};

// The downcast is unchecked and relies on create_window having put a HeadlessParts into w.native.
// A const Impl still yields a writable record.
HeadlessParts& parts(const Window::Impl& w) {
  return static_cast<HeadlessParts&>(*w.native);
}

class HeadlessBackend;
HeadlessBackend* g_backend = nullptr;

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend() { g_backend = this; }
  ~HeadlessBackend() override {
    // A newer backend may have registered itself meanwhile; clearing the pointer then would cut
    // the hooks off from it.
    if (g_backend == this)
      g_backend = nullptr;
  }

  Result<void> open(AppHandle::Impl&) override { return {}; }

  Result<void> create_window(Window::Impl& w, const WindowConfig& config) override {
    auto made = std::make_unique<HeadlessParts>();
    made->title = config.title;
    made->visible = config.visible;
    // A window created hidden starts without focus, even if the config asks for it.
    made->focused = config.visible && config.focus;
    made->size = {config.width, config.height};
    made->states[WmState::Fullscreen] = config.fullscreen;
    made->states[WmState::Maximized] = config.maximized;
    w.native = std::move(made);
    // The map holds a bare pointer, so the entry has to be erased before the Impl goes away.
    windows[w.label] = &w;
    return {};
  }
  void destroy(Window::Impl& w) override {
    windows.erase(w.label);
    window_destroyed(w);
  }
  void load(Window::Impl& w, const std::string& address) override {
    // Only the request is recorded. No commit follows by itself; a test calls commit when the page
    // should arrive.
    parts(w).loads.push_back(address);
    parts(w).url = address;
  }
  void reload(Window::Impl& w) override { parts(w).loads.push_back(parts(w).url); }
  void evaluate(Window::Impl& w, const std::string& script) override {
    parts(w).scripts.push_back(script);
  }
  void show(Window::Impl& w) override { parts(w).visible = true; }
  void focus(Window::Impl& w) override { parts(w).focused = true; }
  // The window manager answers only through confirm_state.
  void ask_state(Window::Impl&, WmState, bool) override {}
  bool state(const Window::Impl& w, WmState state) const override {
    // Minimized is not seeded by create_window, so it reads false until confirm_state stores it.
    // Using find keeps this query from inserting an entry.
    auto it = parts(w).states.find(state);
    return it != parts(w).states.end() && it->second;
  }
  bool is_visible(const Window::Impl& w) const override { return parts(w).visible; }
  bool is_focused(const Window::Impl& w) const override { return parts(w).focused; }
  std::string title(const Window::Impl& w) const override { return parts(w).title; }
  std::string url(const Window::Impl& w) const override { return parts(w).url; }
  std::pair<int, int> inner_size(const Window::Impl& w) const override { return parts(w).size; }
  // The callback is queued rather than run inside the call, so a test can observe the time before
  // the clearing ends.
  void clear_site_data(std::function<void()> done) override { post(std::move(done)); }

  void post(std::function<void()> task) override { post_at(Clock::now(), std::move(task)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    post_at(Clock::now() + delay, std::move(task));
  }
  void run_loop() override {
    // Cleared on entry, so a quit_loop made earlier does not end this run. A quit made by a task
    // takes effect after the rest of its round has run.
    quit = false;
    while (!quit) {
      // A delayed task wakes the loop when it is queued, not when it falls due, so the wait is
      // capped and the queue polled again.
      if (run_due() == 0)
        wait_for_task(std::chrono::milliseconds(100));
    }
  }
  void quit_loop() override { quit = true; }

  // Runs what is due now, in order; tasks that these post wait for the next round.
  int run_due() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex);
      auto now = Clock::now();
      // The queue is in posting order, so of two tasks due in one round the one posted first runs
      // first, even if its time is later.
      for (auto it = tasks.begin(); it != tasks.end();) {
        if (it->first <= now) {
          due.push_back(std::move(it->second));
          it = tasks.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Run without the lock, because a task that posts would otherwise lock the mutex a second
    // time.
    for (auto& task : due)
      task();
    return static_cast<int>(due.size());
  }
  void wait_for_task(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // There is no predicate: the wait may end early or time out, and callers simply go back to
    // run_due.
    posted.wait_for(lock, limit);
  }

  std::map<std::string, Window::Impl*, std::less<>> windows;

 private:
  void post_at(Clock::time_point at, std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      tasks.emplace_back(at, std::move(task));
    }
    posted.notify_all();
  }

  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::pair<Clock::time_point, std::function<void()>>> tasks;
  bool quit = false;
};

Window::Impl& window(std::string_view label) {
  auto it = g_backend->windows.find(label);
  if (it == g_backend->windows.end())
    throw std::invalid_argument("no headless window " + std::string(label));
  return *it->second;
}

}  // namespace

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<HeadlessBackend>();
}

namespace headless {

std::vector<std::string> scripts(std::string_view label) {
  return parts(window(label)).scripts;
}

std::vector<std::string> loads(std::string_view label) {
  return parts(window(label)).loads;
}

void commit(std::string_view label, std::string_view address) {
  Window::Impl& w = window(label);
  parts(w).url = address;
  page_committed(w, address);
}

std::optional<std::string> send(std::string_view label,
                                std::optional<std::string> message,
                                std::chrono::milliseconds limit) {
  // Shared with the callback, because a reply may come after the limit has passed and this frame
  // is gone.
  auto answer = std::make_shared<std::optional<std::string>>();
  route_bridge_call(window(label), std::move(message),
                    [answer](const std::string& text) { *answer = text; });
  auto deadline = Clock::now() + limit;
  // An answer given at once skips the loop. One given on another thread is posted, and arrives
  // only because the tasks are run here.
  while (!*answer && Clock::now() < deadline) {
    if (g_backend->run_due() == 0)
      g_backend->wait_for_task(std::chrono::milliseconds(10));
  }
  return *answer;
}

std::optional<std::string> call(std::string_view label,
                                std::string_view page_url,
                                std::string_view command,
                                std::string_view args_json) {
  // args_json goes in unparsed as the third part, so a test can send arguments that are not an
  // object.
  return send(label, std::string(page_url) + "\n" + os::json_quote(command) + "\n" +
                         std::string(args_json));
}

Navigation navigate(std::string_view label, std::string_view target, bool new_window) {
  return judge_navigation(window(label), target, new_window);
}

void fail_load(std::string_view label, LoadFailure failure, bool redirected) {
  Window::Impl& w = window(label);
  // left_web reads this flag, so it must be set first. A failure at an ftp address becomes
  // BadRedirect when redirected, and keeps its given reason otherwise.
  w.load_redirected = redirected;
  if (left_web(w, failure.url))
    failure.reason = LoadFailure::Reason::BadRedirect;
  load_failed(w, std::move(failure));
}

void confirm_state(std::string_view label, WmState state, bool on) {
  Window::Impl& w = window(label);
  // Stored first, so that a state() query made during wm_state_changed already sees the confirmed
  // value.
  parts(w).states[state] = on;
  wm_state_changed(w);
}

int run_pending() {
  return g_backend ? g_backend->run_due() : 0;
}

void reset() {
  forget_application();
}

}  // namespace headless
}  // namespace platform
