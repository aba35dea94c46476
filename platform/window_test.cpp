// The platform in real windows: each scenario runs in a child process of its
// own (GTK starts once per process), against an X server of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/gtk/backend.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/screen.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xserver.h"
#include "url/pattern.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvelo::e2e::HttpPage;
using tarvelo::e2e::LoopbackServer;
using tarvelo::e2e::XServer;

constexpr std::string_view kIdentifier = "com.example.platformtest";

// ---------------------------------------------------------------------------
// Child processes

using tarvelo::testing::expect_clean;
using tarvelo::testing::fail;
using tarvelo::testing::note;
using tarvelo::testing::Outcome;
using tarvelo::testing::TempDir;

// Data folders of a fresh installation, shared by the children of one test.
struct Folders {
  // Whatever the children write lands below this folder. Children given the same Folders therefore
  // meet each other's site data and running instance, which the restart and single-instance tests
  // depend on; a test that wants a fresh start makes its own Folders.
  TempDir root{"platform-gui"};
  Folders() {
    for (const char* d : {"home", "data", "run", "tmp"})
      fs::create_directories(root.path / d);
    // The XDG base directory rules ask for a runtime directory that its owner alone can enter, and
    // the default mode of a new folder is usually wider.
    fs::permissions(root.path / "run", fs::perms::owner_all);
  }
  // Called in the child before its body, so the variables are in place before GTK or the platform
  // reads them, and the environment of the test process stays as it was.
  void apply(const std::string& display) const {
    using tarvelo::testing::set_env;
    set_env("DISPLAY", display);
    set_env("HOME", (root.path / "home").string());
    set_env("XDG_DATA_HOME", (root.path / "data").string());
    set_env("XDG_RUNTIME_DIR", (root.path / "run").string());
    set_env("TMPDIR", (root.path / "tmp").string());
    set_env("NO_AT_BRIDGE", "1");  // no accessibility bus here
  }
};

// A scenario in a child of its own, in the test's folders and X server.
class Child : public tarvelo::testing::Child {
 public:
  Child(const Folders& folders, const std::string& display, std::function<void()> body)
      : tarvelo::testing::Child([&] {
          folders.apply(display);
          body();
        }) {}
};

// ---------------------------------------------------------------------------
// What runs inside a child

// Reports that pages send with the "report" command, by tag.
struct Reports {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<std::string, Json> by_tag;

  // Looks at the map before sleeping, so a report that came earlier answers at once. The entry
  // stays in the map: a second wait for the same tag gets the old report unless by_tag is cleared
  // in between. Nothing within the limit gives nullopt, which tests also use to show that a page
  // did not run.
  std::optional<Json> wait(const std::string& tag, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, limit, [&] { return by_tag.contains(tag); }))
      return std::nullopt;
    return by_tag[tag];
  }
};
// The scenarios run in forked children, so each child fills its own copy and a tag can be used
// again in the next child without meeting an earlier report.
Reports g_reports;

// Counts the calls that got as far as the handler. Tests of refused calls expect it to stay 0,
// which an error seen by the page alone would not prove.
std::atomic<int> g_counted_calls{0};

// The result says whether the command is known here, not whether it went well. False ends as
// "Command sin_cuerpo not found" in the page; "dropped" returns true yet never uses its responder,
// which ends as "dropped gave no answer".
bool handle_test_command(const Invoke& call, const Responder& respond) {
  if (call.command == "echo") {
    respond(call.args);
  } else if (call.command == "fail") {
    respond(std::unexpected(call.args.value("text", std::string())));
  } else if (call.command == "report") {
    {
      // The lock ends with this block, before the waiting scenario is woken and the page is
      // answered, so neither has to wait for it.
      std::lock_guard lock(g_reports.mutex);
      g_reports.by_tag[call.args.value("tag", std::string())] = call.args;
    }
    g_reports.arrived.notify_all();
    respond(Json(nullptr));
  } else if (call.command == "later") {
    // Answers from a foreign thread after the handler has returned, so the responder is captured
    // by value; a reference would be dead by then.
    std::thread([respond] {
      std::this_thread::sleep_for(50ms);
      respond(Json("late"));
    }).detach();
  } else if (call.command == "counted") {
    ++g_counted_calls;
    respond(Json(nullptr));
  } else if (call.command == "dropped") {
    // Answers nothing and lets the responder go.
  } else {
    return false;
  }
  return true;
}

Grant own_grant() {
  return Grant{{"main"}, {}, Grant::Context::Local, std::nullopt};
}

Grant remote_grant(const std::string& pattern) {
  auto parsed = url::UrlPattern::parse(pattern);
  if (!parsed)
    fail("pattern " + pattern + ": " + parsed.error());
  return Grant{{"main"}, {}, Grant::Context::Remote, *parsed};
}

struct TestSite {
  // The transparent comparison lets the string_view key that the asset hook receives be looked up
  // as it is, without building a std::string.
  std::map<std::string, std::string, std::less<>> pages;
};

constexpr const char* kPlainPage =
    "<!DOCTYPE html><html><body><div id='status'>original</div></body></html>";

std::shared_ptr<TestSite> plain_site() {
  auto site = std::make_shared<TestSite>();
  site->pages["/index.html"] = kPlainPage;
  return site;
}

Context test_context(std::shared_ptr<TestSite> site, WindowConfig window) {
  Context c;
  c.config.product_name = "Prueba";
  c.config.identifier = std::string(kIdentifier);
  c.config.version = "1.2.3";
  c.config.global_bridge = true;
  c.config.windows = {std::move(window)};
  c.package = {"Prueba", *parse_semver("1.2.3")};
  // Holds the site by shared pointer, so the pages live as long as the context does, even after
  // the function that filled them has returned. A key without a page gives nullopt.
  c.assets.get = [site](std::string_view key) -> std::optional<std::string> {
    auto it = site->pages.find(key);
    if (it == site->pages.end())
      return std::nullopt;
    return it->second;
  };
  // No script or style hash is offered, so an inline element of a test page can be admitted by its
  // nonce alone when a policy is set.
  c.assets.page_hashes = [](std::string_view) { return std::vector<CspHash>{}; };
  c.acl.has_app_manifest = true;
  // sin_cuerpo is allowed but has no handler, which keeps "not found" apart from "not allowed".
  // `counted` is left out on purpose: tests that call it grant it themselves, and to remote pages.
  for (const char* command :
       {"echo", "fail", "report", "later", "dropped", "sin_cuerpo", "app:version"})
    c.acl.allowed[command].push_back(own_grant());
  c.bridge_script = bridge_script();
  return c;
}

// run() ends the process, so nothing after this call is reached. A failed build leaves with 98,
// which differs from the codes that the scenarios pass to app.exit.
[[noreturn]] void build_and_run(Builder& builder, Context context) {
  auto app = builder.build(std::move(context));
  if (!app) {
    fail("build: " + app.error());
    ::_exit(98);
  }
  app->run();
}

// Builds and runs an application whose setup hook starts `scenario` on a thread
// of its own; the scenario ends the process with app.exit.
[[noreturn]] void run_app(Context context,
                          std::function<void(AppHandle)> scenario,
                          std::function<void(Builder&)> extra = nullptr) {
  Builder builder;
  builder.invoke_handler(handle_test_command);
  builder.setup([scenario](const AppHandle& app) -> Result<void> {
    // The scenario blocks on reports and sleeps, so it gets a thread of its own. Inside the setup
    // hook it would hold the user-interface thread and the page it waits for could not load.
    std::thread([scenario, app] { scenario(app); }).detach();
    return {};
  });
  // Runs last, so a test can add listeners to a builder that already has its handler and setup
  // hook.
  if (extra)
    extra(builder);
  build_and_run(builder, std::move(context));
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 8s) {
  // The condition is asked once more after the deadline, so it runs at least once even with a
  // limit of zero, and a change during the last 50 ms sleep still counts.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition())
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// True once the window manager's own state agrees: asked-for states read back
// as asked for two seconds, so this looks only after that.
template <class F>
bool confirmed(F condition) {
  // The hold in window.cpp is 2000 ms, and until it is over read_state may answer with the asked
  // value. If that hold grows, this pause has to grow with it, or the check proves nothing about
  // the window manager.
  std::this_thread::sleep_for(2100ms);
  return eventually(condition);
}

// A script for the page: calls `command` and reports the outcome under `tag`.
std::string probe(const std::string& tag, const std::string& command, const std::string& args_js) {
  // The tag and command are pasted between single quotes, so they must not contain one; args_js is
  // pasted as a script expression and may be `undefined`. The report is {tag, ok: true, value} or
  // {tag, ok: false, error}. An undefined value is sent as null, since JSON would drop the key.
  return "nativeBridge.invoke('" + command + "', " + args_js +
         ").then(v => nativeBridge.invoke('report', {tag: '" + tag +
         "', ok: true, value: v === undefined ? null : v}), e => nativeBridge.invoke('report', "
         "{tag: '" +
         tag + "', ok: false, error: e}));";
}

std::string show(const std::optional<Json>& j) {
  return j ? j->dump() : std::string("(no report)");
}

HttpPage html(std::string body) {
  HttpPage p;
  p.body = std::move(body);
  return p;
}

XServer start_x(bool window_manager) {
  auto x = XServer::start({.window_manager = window_manager});
  if (!x)
    ADD_FAILURE() << x.error();
  return std::move(*x);
}

// ---------------------------------------------------------------------------

TEST(PlatformWindow, FollowsItsConfigurationUnderAWindowManager) {
  // Maximising, minimising and full screen are requests to a window manager, so this server needs
  // one; on a bare X server the confirmed() checks below would have nobody to carry them out.
  XServer x = start_x(true);
  Folders folders;
  Child child(folders, x.display(), [&] {
    auto site = plain_site();
    WindowConfig w;
    w.title = "Ventana de prueba";
    w.width = 1400;
    w.height = 900;
    // Larger than the 500 by 400 that xdotool asks for further down, so the minimum is what has to
    // stop that resize.
    w.min_size = {{1024, 700}};
    w.maximized = true;
    auto display = x.display();
    run_app(
        test_context(site, w),
        [display, folders = folders.root.path](AppHandle app) {
          auto win = app.get_window("main");
          CHILD_EXPECT(win.has_value(), "no window main");
          if (!win)
            app.exit(1);
          CHILD_EXPECT(eventually([&] { return win->is_maximized().value_or(false); }),
                       "maximised");
          CHILD_EXPECT(win->title().value_or("") == "Ventana de prueba",
                       win->title().value_or("?"));
          CHILD_EXPECT(
              eventually([&] { return win->url().value_or("") == "app://localhost/index.html"; }),
              win->url().value_or("?"));
          CHILD_EXPECT(win->is_visible().value_or(false), "visible");

          auto data = app.app_data_dir();
          // Folders points XDG_DATA_HOME at its "data" folder, and the application's folder is the
          // identifier below it.
          CHILD_EXPECT(data && *data == folders / "data" / kIdentifier,
                       data ? data->string() : data.error());
          // Both ways out of the resource folder are tried. Joining alone would not stop the
          // second: a path joined with an absolute one becomes the absolute one.
          CHILD_EXPECT(!app.resolve_resource("../x"), "escape refused");
          CHILD_EXPECT(!app.resolve_resource("/etc/passwd"), "absolute refused");
          auto inside = app.resolve_resource("icons/a.png");
          CHILD_EXPECT(inside && *inside == *app.resource_dir() / "icons" / "a.png", "inside");

          // Restored first, because the size of a maximised window would tell nothing about the
          // configured minimum.
          CHILD_EXPECT(win->toggle_maximize().has_value(), "toggle");
          CHILD_EXPECT(confirmed([&] { return !win->is_maximized().value_or(true); }), "restored");
          // The resize comes from another X client, so it tests the limits the window gives the
          // window manager and not a check in our own calls. The window is found by its title,
          // which has to match the configured one.
          std::string resize = "DISPLAY=" + display +
                               " xdotool search --name 'Ventana de prueba' windowsize 500 400";
          CHILD_EXPECT(std::system(resize.c_str()) == 0, "xdotool");
          std::this_thread::sleep_for(700ms);
          auto size = win->inner_size();
          CHILD_EXPECT(size && size->first >= 1024 && size->second >= 700,
                       size ? std::to_string(size->first) + "x" + std::to_string(size->second)
                            : size.error());

          CHILD_EXPECT(win->set_fullscreen(true).has_value(), "fullscreen on");
          // Asked without any wait: the pending request has to answer here, while the confirmed()
          // that follows sees the window manager's own state.
          CHILD_EXPECT(win->is_fullscreen().value_or(false), "reads back at once");
          CHILD_EXPECT(confirmed([&] { return win->is_fullscreen().value_or(false); }),
                       "confirmed by the window manager");
          CHILD_EXPECT(win->set_fullscreen(false).has_value(), "fullscreen off");
          CHILD_EXPECT(confirmed([&] { return !win->is_fullscreen().value_or(true); }),
                       "left full screen");

          CHILD_EXPECT(win->minimize().has_value(), "minimise");
          CHILD_EXPECT(confirmed([&] { return win->is_minimized().value_or(false); }), "minimised");
          CHILD_EXPECT(win->unminimize().has_value() && win->show().has_value() &&
                           win->set_focus().has_value(),
                       "restore");
          CHILD_EXPECT(confirmed([&] { return !win->is_minimized().value_or(true); }),
                       "unminimised");

          note("closing");
          CHILD_EXPECT(win->close().has_value(), "close");
          CHILD_EXPECT(!app.get_window("main").has_value(), "gone from look-up");
          // The handle outlives its window. Calls on it come back as errors with the label in
          // them, here from the first check in on_window.
          auto after = win->title();
          CHILD_EXPECT(!after && after.error() == "window `main` no longer exists",
                       "gone answers an error");
          // The last window gone, the platform ends the process with 0.
          std::this_thread::sleep_for(5s);
          // Reached only if the process is still alive after the pause; normally the exit ends
          // this thread in its sleep.
          fail("the process did not end after its last window");
          app.exit(3);
        },
        [](Builder& b) {
          // A kind other than CloseRequested is noted as "Destroyed", so an event that nobody
          // expected adds a note and breaks the comparison at the end.
          b.on_window_event([](const Window& w, const WindowEvent& e) {
            note(std::string(e.kind == WindowEvent::Kind::CloseRequested ? "CloseRequested "
                                                                         : "Destroyed ") +
                 w.label());
          });
        });
  });
  Outcome o = child.finish(90s);
  expect_clean(o);
  // "closing" is noted just before close(), so its place at the front shows that neither event
  // went out earlier.
  EXPECT_EQ(o.notes,
            (std::vector<std::string>{"closing", "CloseRequested main", "Destroyed main"}));
}

TEST(PlatformApp, ExitEndsTheProcessWithItsCode) {
  XServer x = start_x(false);
  for (bool from_ui_thread : {true, false}) {
    SCOPED_TRACE(from_ui_thread);
    Folders folders;
    Child child(folders, x.display(), [&] {
      auto site = plain_site();
      Builder b;
      b.setup([from_ui_thread](const AppHandle& app) -> Result<void> {
        // Here exit comes from within the setup hook, before the loop has run; the other branch
        // calls it from a foreign thread. The codes 7 and 9 differ so that one path cannot pass
        // for the other.
        if (from_ui_thread)
          app.exit(7);
        else
          std::thread([app] { app.exit(9); }).detach();
        return {};
      });
      build_and_run(b, test_context(site, WindowConfig{}));
    });
    expect_clean(child.finish(), from_ui_thread ? 7 : 9);
  }
}

// Also when the setup hook held the user-interface thread for long (a service
// start that never reaches running): the platform's own first load enters.
TEST(PlatformWindow, KeepsAScriptEvaluatedBeforeTheFirstPage) {
  XServer x = start_x(false);
  // The 12 second case guards the permit of the first page: permit_first_page gives it no end, and
  // with a limit of a few seconds the platform's own load would be refused after such a hook.
  for (auto hold : {0s, 12s}) {
    SCOPED_TRACE(hold.count());
    Folders folders;
    Child child(folders, x.display(), [&] {
      auto site = plain_site();
      Builder b;
      b.invoke_handler(handle_test_command);
      b.setup([hold](const AppHandle& app) -> Result<void> {
        std::this_thread::sleep_for(hold);
        auto w = app.get_window("main");
        // Evaluated before any document exists, so the script has to be kept for the first page.
        // The page itself says "original"; reading "antes" in the next script proves both that
        // they ran there and that they kept their order.
        CHILD_EXPECT(w && w->eval("document.getElementById('status').textContent = 'antes';"),
                     "eval");
        CHILD_EXPECT(
            w && w->eval("nativeBridge.invoke('report', {tag: 'q', text: "
                         "document.getElementById('status').textContent, url: location.href});"),
            "eval");
        // Waits on its own thread, since the page can only load after this hook has returned.
        std::thread([app] {
          auto r = g_reports.wait("q");
          CHILD_EXPECT(r && (*r)["text"] == "antes" && (*r)["url"] == "app://localhost/index.html",
                       show(r));
          app.exit(0);
        }).detach();
        return {};
      });
      build_and_run(b, test_context(site, WindowConfig{}));
    });
    expect_clean(child.finish());
  }
}

// A socket listening on 127.0.0.1 at a free port, or -1.
int listen_loopback(std::uint16_t& port) {
  // A failed socket() gives -1, on which bind fails too, so the one check below covers socket,
  // bind and listen.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The address was zeroed, so the port asked for is 0 and the kernel picks a free one;
  // getsockname then tells which. On failure `port` keeps its old value. On success the caller
  // owns the descriptor.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Answers every request on 127.0.0.1 with a redirect to `location`.
class RedirectServer {
 public:
  explicit RedirectServer(std::string location) : location_(std::move(location)) {
    // The socket listens before the thread starts, so a client that comes early waits in the
    // kernel's queue and url() can be used as soon as the constructor returns.
    fd_ = listen_loopback(port_);
    if (fd_ < 0)
      return;
    thread_ = std::thread([this] {
      // Serves one client at a time until accept4 fails, which is how the destructor's shutdown
      // ends the thread.
      for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        char buf[4096];
        // A client that connects and sends nothing would otherwise hold the only serving thread,
        // and with it the destructor's join. After two seconds it gets the redirect all the same.
        timeval limit{2, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        [[maybe_unused]] ssize_t n = ::recv(client, buf, sizeof buf, 0);
        std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + location_ +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  // Shutting down wakes the blocked accept, then the thread is joined, and only then is the
  // descriptor closed. Closed earlier, its number could be given to another file while the thread
  // still uses it.
  ~RedirectServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable())
      thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string location_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// What lets the platform's own first load in lets nothing else in: a remote
// first page cannot redirect the window into the own origin.
TEST(PlatformWindow, ARemoteFirstPageCannotRedirectIntoTheOwnOrigin) {
  XServer x = start_x(false);
  RedirectServer server("app://localhost/index.html");
  Folders folders;
  Child child(folders, x.display(), [&] {
    auto site = std::make_shared<TestSite>();
    // If the redirect got through, this page would run and its report would be accepted, since
    // test_context grants "report" to own pages. Silence therefore means that the page was not
    // entered.
    site->pages["/index.html"] =
        "<!DOCTYPE html><script>nativeBridge.invoke('report', {tag: 'entered'});</script>";
    WindowConfig wc;
    wc.url = server.url();
    run_app(test_context(site, wc), [](AppHandle app) {
      // A refused navigation sends no signal to wait for, so four seconds without the report stand
      // as the proof.
      auto entered = g_reports.wait("entered", 4s);
      CHILD_EXPECT(!entered, "the redirect entered the own origin");
      app.exit(0);
    });
  });
  expect_clean(child.finish());
}

// Until its first page paints, the window shows its configured background,
// not the engine's white: here the page never comes.
TEST(PlatformWindow, ShowsItsBackgroundBeforeThePagePaints) {
  XServer x = start_x(false);
  std::uint16_t port = 0;
  // Nobody accepts on this socket, yet the kernel completes the connection from its queue. The
  // load thus neither fails nor finishes, and the window stays as it was before any page.
  int silent = listen_loopback(port);
  ASSERT_GE(silent, 0);
  Folders folders;
  Child child(folders, x.display(), [&] {
    WindowConfig wc;
    wc.title = "Fondo";
    wc.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    wc.background_color = "#204060";
    auto display = x.display();
    run_app(test_context(plain_site(), wc), [display](AppHandle app) {
      auto w = app.get_window("main");
      CHILD_EXPECT(eventually([&] { return w->is_visible().value_or(false); }), "shown");
      // Being visible does not mean that the background has been drawn, so the screenshot waits a
      // little longer.
      std::this_thread::sleep_for(1500ms);
      auto ids = tarvelo::e2e::find_windows(display, "^Fondo$");
      auto info = ids && !ids->empty() ? tarvelo::e2e::query_window(display, ids->front())
                                       : std::unexpected(std::string("no window"));
      auto shot = tarvelo::e2e::take_screenshot(display);
      CHILD_EXPECT(info && shot, info ? (shot ? "" : shot.error()) : info.error());
      if (info && shot) {
        // The pixel at the middle of the window: #204060 has to read back as 0x20, 0x40, 0x60, and
        // the engine's white would be ff in all three.
        auto seen = shot->at(info->x + info->width / 2, info->y + info->height / 2);
        CHILD_EXPECT(seen == (tarvelo::e2e::Rgb{0x20, 0x40, 0x60}), tarvelo::e2e::to_hex(seen));
      }
      app.exit(0);
    });
  });
  expect_clean(child.finish());
  ::close(silent);
}

// Runs `task` on the user-interface thread and waits for it.
void on_ui_thread(std::function<void()> task) {
  // The job lives on this stack frame while GLib holds only its address; the wait at the end keeps
  // the frame until the job has run. Calling this on the user-interface thread would wait for a
  // job that cannot start.
  std::packaged_task<void()> job(std::move(task));
  auto done = job.get_future();
  g_idle_add(
      [](gpointer data) -> gboolean {
        (*static_cast<std::packaged_task<void()>*>(data))();
        // Takes the idle source out after one run. Kept, it would call the finished job again
        // through a pointer to a frame that is gone.
        return G_SOURCE_REMOVE;
      },
      &job);
  done.wait();
}

// The shown message dialog titled `title` (user-interface thread only).
GtkDialog* dialog_titled(const std::string& title) {
  // Returns a borrowed pointer: GTK owns the dialog and may destroy it once the loop goes on, so
  // it is to be used within the same on_ui_thread task.
  GtkDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* at = all; at && !found; at = at->next) {
    // A window without a title gives a null pointer, which is tested before the comparison with a
    // std::string.
    const char* t = gtk_window_get_title(GTK_WINDOW(at->data));
    if (GTK_IS_MESSAGE_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data)) && t &&
        title == t)
      found = GTK_DIALOG(at->data);
  }
  // GTK hands over the list but not the windows in it, so the list alone is freed.
  g_list_free(all);
  return found;
}

// What a script dialog shows: its message, its buttons' words and its entry.
struct ShownDialog {
  std::string message, accept, cancel, entry;
};
// Copies everything into strings while on the user-interface thread, so the caller can compare at
// leisure on its own. Nullopt means that no such dialog is showing yet, and callers poll.
std::optional<ShownDialog> find_dialog(const std::string& title) {
  std::optional<ShownDialog> shown;
  on_ui_thread([&] {
    GtkDialog* d = dialog_titled(title);
    if (!d)
      return;
    // A dialog without a button for the response reads as an empty word; that is how the alert
    // case checks that there is no way to cancel.
    auto label = [&](int response) {
      GtkWidget* b = gtk_dialog_get_widget_for_response(d, response);
      return std::string(b ? gtk_button_get_label(GTK_BUTTON(b)) : "");
    };
    gchar* message = nullptr;
    // Reading a string property this way returns a copy that belongs to the caller, hence the
    // g_free once it is stored.
    g_object_get(d, "text", &message, nullptr);
    shown =
        ShownDialog{message ? message : "", label(GTK_RESPONSE_OK), label(GTK_RESPONSE_CANCEL), ""};
    g_free(message);
    // The entry is found through the object data that the platform's dialog sets under "entry".
    // Dialogs without it, such as alert and confirm, leave the text empty.
    if (auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "entry")))
      shown->entry = gtk_entry_get_text(GTK_ENTRY(entry));
  });
  return shown;
}

// Answers the dialog as a user would, typing `typed` into its entry first.
void answer_dialog(const std::string& title, int response, const std::string& typed) {
  on_ui_thread([&] {
    GtkDialog* d = dialog_titled(title);
    if (!d)
      return;
    if (auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "entry")))
      gtk_entry_set_text(GTK_ENTRY(entry), typed.c_str());
    gtk_dialog_response(d, response);
  });
}

// Pages' alert, confirm and prompt come up as the platform's dialogs, in the
// words the application gave, whatever the system's language.
TEST(PlatformWindow, ScriptDialogsSpeakTheApplicationsWords) {
  XServer x = start_x(false);
  Folders folders;
  Child child(folders, x.display(), [&] {
    Context c = test_context(plain_site(), WindowConfig{});
    // Title, accept and cancel words, in that order. They differ from GTK's own labels, so a stock
    // button would be noticed.
    c.config.script_dialogs = {"Diálogo", "Sí, dale", "Mejor no"};
    run_app(c, [](AppHandle app) {
      auto w = app.get_window("main");
      CHILD_EXPECT(
          eventually([&] { return w->url().value_or("") == "app://localhost/index.html"; }),
          "loaded");
      struct Case {
        std::string call;
        int response;
        std::string typed;
        ShownDialog shown;
        Json value;
      };
      // GTK_RESPONSE_DELETE_EVENT is what closing the dialog by its frame gives, and it has to
      // count as a cancel. An alert returns undefined, which the script sends as null. A cancelled
      // prompt gives null too, although text was typed first.
      const std::vector<Case> cases = {
          {"confirm('¿Seguro?')",
           GTK_RESPONSE_OK,
           "",
           {"¿Seguro?", "Sí, dale", "Mejor no", ""},
           true},
          {"confirm('¿Seguro?')",
           GTK_RESPONSE_CANCEL,
           "",
           {"¿Seguro?", "Sí, dale", "Mejor no", ""},
           false},
          {"confirm('¿Seguro?')",
           GTK_RESPONSE_DELETE_EVENT,
           "",
           {"¿Seguro?", "Sí, dale", "Mejor no", ""},
           false},
          {"alert('Listo')", GTK_RESPONSE_OK, "", {"Listo", "Sí, dale", "", ""}, nullptr},
          {"prompt('¿Nombre?', 'Ana')",
           GTK_RESPONSE_OK,
           "Eva",
           {"¿Nombre?", "Sí, dale", "Mejor no", "Ana"},
           "Eva"},
          {"prompt('¿Nombre?', 'Ana')",
           GTK_RESPONSE_CANCEL,
           "Eva",
           {"¿Nombre?", "Sí, dale", "Mejor no", "Ana"},
           nullptr},
      };
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        const std::string tag = "d" + std::to_string(i);
        // confirm and its like block the page's script until answered. Started from a timer, the
        // call leaves the evaluation free to finish before the dialog comes up.
        w->eval("setTimeout(() => { const v = " + k.call +
                "; nativeBridge.invoke('report', {tag: '" + tag +
                "', value: v === undefined ? null : v}); }, 0);");
        std::optional<ShownDialog> shown;
        // The condition also stores what it found, so the checks below use the very dialog that
        // ended the polling.
        CHILD_EXPECT(eventually([&] { return (shown = find_dialog("Diálogo")).has_value(); }),
                     k.call + ": no dialog titled Diálogo");
        if (!shown)
          continue;
        CHILD_EXPECT(shown->message == k.shown.message && shown->accept == k.shown.accept &&
                         shown->cancel == k.shown.cancel && shown->entry == k.shown.entry,
                     k.call + ": " + shown->message + " [" + shown->accept + "] [" + shown->cancel +
                         "] [" + shown->entry + "]");
        answer_dialog("Diálogo", k.response, k.typed);
        // Waiting for the value here also makes sure that the dialog was answered before the next
        // case looks for one, since all of them share a title.
        auto r = g_reports.wait(tag);
        CHILD_EXPECT(r && (*r)["value"] == k.value, k.call + " -> " + show(r));
      }
      app.exit(0);
    });
  });
  expect_clean(child.finish(90s));
}

// A location replaced before the first page has committed, with nothing queued
// for that page to show, goes straight to its target: the first page never
// runs. Anything queued before it keeps the first page and its order.
TEST(PlatformWindow, AnEarlyLocationReplaceSkipsAFirstPageWithNothingToShow) {
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  const std::string target = server.base_url() + "/pos";
  server.serve("/pos", html("<!DOCTYPE html><script>nativeBridge.invoke('report', {tag: "
                            "'target', url: location.href});</script>"));
  struct Case {
    const char* name;
    std::vector<std::string> early;
    // Whether the first page runs, and what it shows once a queued script ran.
    bool first_runs;
    std::string shows;
    bool reaches_target;
  };
  const std::string replace = "window.location.replace('" + target + "')";
  // A replace with an absolute address, in either kind of quotes, skips the first page. A status
  // change queued before it makes the first page run and show "espera". A relative address needs
  // the first page to be resolved against, so that page runs and the remote target is not reached.
  const Case cases[] = {
      {"alone", {replace}, false, "", true},
      {"as JSON", {"window.location.replace(\"" + target + "\");"}, false, "", true},
      {"after a status",
       {"document.getElementById('status').textContent = 'espera';", replace},
       true,
       "espera",
       true},
      {"relative", {"window.location.replace('other.html')"}, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XServer x = start_x(false);
    Folders folders;
    Child child(folders, x.display(), [&] {
      auto site = std::make_shared<TestSite>();
      site->pages["/index.html"] =
          "<!DOCTYPE html><html><body><div id='status'>original</div><script>"
          "nativeBridge.invoke('report', {tag: 'ran'});"
          // Observed, not polled: the queued replace may unload the page before a timer fires.
          "const status = document.getElementById('status');"
          "new MutationObserver(() => nativeBridge.invoke('report', {tag: 'shows', text: "
          "status.textContent})).observe(status, {childList: true, characterData: true, "
          "subtree: true});</script></body></html>";
      // The relative case leads here. It is a plain page that reports nothing, so it cannot be
      // mistaken for the first one.
      site->pages["/other.html"] = kPlainPage;
      Context context = test_context(site, WindowConfig{});
      // The target is a remote page, so the local grant on "report" from test_context does not
      // cover it.
      context.acl.allowed["report"].push_back(remote_grant(target));
      Builder b;
      b.invoke_handler(handle_test_command);
      b.setup([&c, &target](const AppHandle& app) -> Result<void> {
        auto w = app.get_window("main");
        // Evaluated inside the setup hook, before the loop can start the first page; this is what
        // makes the replace an early one.
        for (const std::string& script : c.early)
          CHILD_EXPECT(w && w->eval(script), "eval");
        std::thread([app, &c, &target] {
          if (c.reaches_target) {
            auto arrived = g_reports.wait("target");
            CHILD_EXPECT(arrived && (*arrived)["url"] == target, show(arrived));
          }
          // When the first page must not run, 500 ms is enough, because the target has already
          // reported and a first page would have run before it.
          auto ran = g_reports.wait("ran", c.first_runs ? 15s : 500ms);
          CHILD_EXPECT(ran.has_value() == c.first_runs, "the first page ran: " + show(ran));
          if (!c.shows.empty()) {
            auto shows = g_reports.wait("shows");
            CHILD_EXPECT(shows && (*shows)["text"] == c.shows, show(shows));
          }
          app.exit(0);
        }).detach();
        return {};
      });
      build_and_run(b, std::move(context));
    });
    expect_clean(child.finish());
  }
}

TEST(PlatformWindow, OwnPagesCarryTheirPolicyWithFreshNonces) {
  XServer x = start_x(false);
  Folders folders;
  Child child(folders, x.display(), [&] {
    auto site = std::make_shared<TestSite>();
    // Four inline pieces meet a policy of 'self': the style and the script that carry a nonce have
    // to work, the script without one has to be blocked. The placeholders stand for nonces that
    // are new in each load.
    site->pages["/index.html"] =
        "<!DOCTYPE html><html><head>"
        "<style nonce=\"__PLATFORM_STYLE_NONCE__\">#s { color: rgb(1, 2, 3); }</style>"
        "<script nonce=\"__PLATFORM_SCRIPT_NONCE__\">window.admitted = true;</script>"
        "<script>window.unlisted = true;</script>"
        "</head><body><div id='s' onclick='x()'>s</div>"
        "<script src='report.js'></script></body></html>";
    // Served from the own origin, so 'self' admits it. sessionStorage outlives a reload, which
    // makes the tags load1 and load2: (+undefined || 0) + 1 is 1. The nonce is read as a property,
    // because browsers hide the attribute of a page with a policy.
    site->pages["/report.js"] =
        "nativeBridge.invoke('report', {tag: 'load' + (sessionStorage.n = (+sessionStorage.n || 0) "
        "+ 1), admitted: !!window.admitted, unlisted: !!window.unlisted, color: "
        "getComputedStyle(document.getElementById('s')).color, nonce: "
        "document.querySelector('style').nonce});";
    Context c = test_context(site, WindowConfig{});
    c.config.csp = "default-src 'self'; script-src 'self'; style-src 'self'";
    run_app(c, [](AppHandle app) {
      auto first = g_reports.wait("load1");
      // The same document address again, so a nonce stored with the page would repeat.
      app.get_window("main")->eval("location.reload()");
      auto second = g_reports.wait("load2");
      for (const auto& r : {first, second}) {
        CHILD_EXPECT(r && (*r)["admitted"] == true && (*r)["unlisted"] == false &&
                         (*r)["color"] == "rgb(1, 2, 3)",
                     show(r));
      }
      // The script only shows that some nonce matched; that the two loads differ shows that none
      // is used twice.
      CHILD_EXPECT(first && second && (*first)["nonce"] != (*second)["nonce"],
                   show(first) + show(second));
      app.exit(0);
    });
  });
  expect_clean(child.finish());
}

TEST(PlatformWindow, TheCloseButtonPassesThroughTheListeners) {
  // wmctrl asks the window manager to close the window, as its close button does, so there must be
  // one.
  XServer x = start_x(true);
  Folders folders;
  Child child(folders, x.display(), [&] {
    WindowConfig w;
    w.title = "Para cerrar";
    auto display = x.display();
    run_app(
        test_context(plain_site(), w),
        [display](AppHandle app) {
          auto win = app.get_window("main");
          CHILD_EXPECT(eventually([&] { return win->is_visible().value_or(false); }), "shown");
          std::this_thread::sleep_for(500ms);
          std::string close = "DISPLAY=" + display + " wmctrl -c 'Para cerrar'";
          CHILD_EXPECT(std::system(close.c_str()) == 0, "wmctrl");
          std::this_thread::sleep_for(10s);
          fail("the process did not end after its window was closed");
          app.exit(3);
        },
        [](Builder& b) {
          // The close() below runs while CloseRequested is still being delivered. close_requested
          // finds `closing` already set and does not notify again, so exactly two notes are
          // expected.
          b.on_window_event([](const Window& w, const WindowEvent& e) {
            bool close = e.kind == WindowEvent::Kind::CloseRequested;
            note(std::string(close ? "CloseRequested " : "Destroyed ") + w.label());
            // A listener that closes again is not called again.
            if (close)
              CHILD_EXPECT(w.close().has_value(), "close from the listener");
          });
        });
  });
  Outcome o = child.finish();
  expect_clean(o);
  EXPECT_EQ(o.notes, (std::vector<std::string>{"CloseRequested main", "Destroyed main"}));
}

// The web processes that this process started.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // The process may end between the listing and this line. The file then gives an empty line,
    // which has no ')' and is passed over.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name in the second field may itself contain spaces or parentheses, so the last ')' marks
    // its end. The kernel cuts names to 15 characters, hence "WebKitWebProces".
    std::size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos)
      continue;
    // Skips the ") ". From "123 (WebKitWebProces) S 77 ..." the stream starts at "S 77", which
    // gives the state and then the parent, 77.
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid())
      out.push_back(std::stoi(name));
  }
  return out;
}

// Takes connections and never answers them.
struct SilentListener {
  int fd = -1;
  std::string base;  // "http://127.0.0.1:<port>"
  // The socket listens but is never accepted from: the kernel completes connections up to its
  // queue's length, and the client waits for an answer. On failure fd stays -1 and base empty, so
  // tests check fd first.
  SilentListener() {
    std::uint16_t port = 0;
    fd = listen_loopback(port);
    if (fd >= 0)
      base = "http://127.0.0.1:" + std::to_string(port);
  }
  ~SilentListener() {
    if (fd >= 0)
      ::close(fd);
  }
  // The object owns its descriptor; a copy would close it a second time.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
};

// A loopback listener that answers every connection with fixed bytes (none:
// it closes at once) and hangs up.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    if (listener_.fd >= 0)
      thread_ = std::thread([this] { serve(); });
  }
  // Ends the serving thread before the members go. listener_ closes the descriptor only
  // afterwards, in its own destructor.
  ~RawServer() {
    ::shutdown(listener_.fd, SHUT_RDWR);
    if (thread_.joinable())
      thread_.join();
  }
  std::string url() const { return listener_.base + "/"; }

 private:
  void serve() {
    for (;;) {
      int client = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        return;
      // With an empty reply the client is hung up on without being read, which is how the "closes"
      // server fails after a connection was made.
      if (!reply_.empty()) {
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string request;
        char buffer[2048];
        ssize_t n = 0;
        // Reads up to the blank line that ends the request headers, which may arrive in several
        // pieces. Closing a socket with unread bytes can reset the connection and take the reply
        // with it.
        while (request.find("\r\n\r\n") == std::string::npos &&
               (n = ::recv(client, buffer, sizeof buffer, 0)) > 0)
          request.append(buffer, static_cast<std::size_t>(n));
        (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }
  SilentListener listener_;
  std::string reply_;
  std::thread thread_;
};

// Filled by the event listener and read by the scenario thread, so `seen` is touched under the
// mutex on both sides.
struct LoadFailures {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<LoadFailure> seen;
};
LoadFailures g_failures;

// Has no default branch, so a compiler that warns about switches can point here when a reason is
// added.
const char* reason_name(LoadFailure::Reason r) {
  switch (r) {
    case LoadFailure::Reason::NameNotResolved:
      return "NameNotResolved";
    case LoadFailure::Reason::ConnectionFailed:
      return "ConnectionFailed";
    case LoadFailure::Reason::BadResponse:
      return "BadResponse";
    case LoadFailure::Reason::BadRedirect:
      return "BadRedirect";
    case LoadFailure::Reason::Other:
      return "Other";
  }
  return "?";
}

// A failed load of a remote page is reported, and the window keeps the page it
// showed instead of the engine's error page; a replaced load or a download is
// no failure.
TEST(PlatformWindow, ReportsAFailedLoadAndKeepsItsPage) {
  XServer x = start_x(false);
  RawServer closes("");
  RawServer garbage("garbage\r\n\r\n");
  RawServer redirect("HTTP/1.1 302 Found\r\nLocation: foo:bar\r\nContent-Length: 0\r\n\r\n");
  RawServer download(
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
      "attachment; filename=a.bin\r\nContent-Length: 3\r\n\r\nabc");
  std::string refused;
  {
    // The server lives for this block only. Its port was free a moment ago and nobody listens
    // there afterwards, so a connection to it is refused.
    RawServer gone("");
    refused = gone.url();
  }
  // Holds the connection open and never answers: a load there stays provisional.
  SilentListener quiet;
  ASSERT_GE(quiet.fd, 0);
  const std::string hanging = quiet.base + "/";

  struct Case {
    std::string url;
    const char* reason;
  };
  // The first server accepts and hangs up, which counts as a bad response; only the last address,
  // where no connection comes about, is a failed connection.
  const std::vector<Case> cases = {{closes.url(), "BadResponse"},
                                   {garbage.url(), "BadResponse"},
                                   {redirect.url(), "BadRedirect"},
                                   {refused, "ConnectionFailed"}};
  // Where each failed: a redirect's target.
  const std::vector<std::string> failed_at = {closes.url(), garbage.url(), "foo:bar", refused};
  const std::string download_url = download.url();
  Folders folders;
  Child child(folders, x.display(), [&] {
    run_app(
        test_context(plain_site(), WindowConfig{}),
        [&](AppHandle app) {
          auto w = app.get_window("main");
          const std::string own = "app://localhost/index.html";
          CHILD_EXPECT(eventually([&] { return w->url().value_or("") == own; }), "loaded");
          // Neither a replaced load nor a download is a failure.
          w->eval("location.href = '" + hanging + "'");
          // Gives the load that never gets an answer time to start, so that the next navigation
          // replaces a load under way.
          std::this_thread::sleep_for(500ms);
          // The query makes the address differ from the first one, so the check below cannot be
          // satisfied by the page that was there before.
          w->eval("location.href = 'app://localhost/index.html?otra'");
          CHILD_EXPECT(eventually([&] { return w->url().value_or("") == own + "?otra"; }),
                       w->url().value_or("?"));
          w->eval("location.href = '" + download_url + "'");
          std::this_thread::sleep_for(1500ms);
          for (std::size_t i = 0; i < cases.size(); ++i) {
            w->eval("location.href = '" + cases[i].url + "'");
            std::unique_lock lock(g_failures.mutex);
            // Failures are taken one at a time: number i must belong to case i. A failure wrongly
            // reported for the replaced load or the download would shift them and fail the first
            // comparison.
            bool came =
                g_failures.arrived.wait_for(lock, 15s, [&] { return g_failures.seen.size() > i; });
            CHILD_EXPECT(came, "no failure reported for " + cases[i].url);
            // Without this failure the later ones would be compared with the wrong entries.
            if (!came)
              break;
            const LoadFailure& f = g_failures.seen[i];
            CHILD_EXPECT(
                f.url == failed_at[i] && std::string(reason_name(f.reason)) == cases[i].reason,
                cases[i].url + " -> " + f.url + " " + reason_name(f.reason) + " (" + f.detail +
                    ")");
            CHILD_EXPECT(!f.detail.empty(), "no detail for " + cases[i].url);
          }
          // Still the own page, its document alive: no error page of the engine.
          CHILD_EXPECT(w->url().value_or("") == own + "?otra", w->url().value_or("?"));
          // Reads the text from the live document, so an address kept over an error page would not
          // be enough to pass.
          w->eval(probe("page", "echo", "{status: document.getElementById('status').textContent}"));
          auto page = g_reports.wait("page");
          CHILD_EXPECT(page && (*page)["value"]["status"] == "original", show(page));
          std::lock_guard lock(g_failures.mutex);
          CHILD_EXPECT(g_failures.seen.size() == cases.size(),
                       std::to_string(g_failures.seen.size()) + " failures reported");
          app.exit(0);
        },
        [](Builder& b) {
          b.on_window_event([](const Window& w, const WindowEvent& e) {
            if (e.kind != WindowEvent::Kind::LoadFailed)
              return;
            CHILD_EXPECT(w.label() == "main", w.label());
            CHILD_EXPECT(w.app().get_window("main").has_value(), "the window's application");
            std::lock_guard lock(g_failures.mutex);
            g_failures.seen.push_back(e.load_failure);
            g_failures.arrived.notify_all();
          });
        });
  });
  expect_clean(child.finish(90s));
}

TEST(PlatformLoadFailure, NamesTheReasonFromTheEnginesError) {
  struct Case {
    GQuark domain;
    int code;
    bool left_web;
    LoadFailure::Reason reason;
  };
  using R = LoadFailure::Reason;
  // A closed connection is a bad response and not a failed connection, because there was one; this
  // matches the server that hangs up in the test above. The row with left_web set expects
  // BadRedirect, and an unlisted domain ends as Other.
  const Case cases[] = {
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, false, R::NameNotResolved},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, false, R::NameNotResolved},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, false, R::NameNotResolved},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false, R::ConnectionFailed},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, false, R::ConnectionFailed},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, false, R::ConnectionFailed},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, false, R::BadResponse},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, false, R::BadResponse},
      {g_quark_from_static_string(""), 0, true, R::BadRedirect},
      {g_quark_from_static_string("WebKitInternal"), 0, false, R::Other},
  };
  for (const Case& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(load_failure_reason(error, c.left_web), c.reason)
        << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
}

// Each end of the page's process is reported and the page reloaded after a
// pause that grows; when the page keeps dying, the window is closed (and with
// it the process) rather than left blank.
TEST(PlatformWindow, ReloadsItsPageWhenTheWebProcessDiesUntilItGivesUp) {
  XServer x = start_x(false);
  Folders folders;
  Child child(folders, x.display(), [&] {
    auto site = std::make_shared<TestSite>();
    site->pages["/index.html"] =
        "<!DOCTYPE html><script>nativeBridge.invoke('report', {tag: 'loaded'});</script>";
    run_app(
        test_context(site, WindowConfig{}),
        [](AppHandle app) {
          // Four crashes are followed by a reload and the fifth by the close. The default wait of
          // 15 seconds covers the longest pause, which is 8.
          for (int crash = 1; crash <= 5; ++crash) {
            CHILD_EXPECT(g_reports.wait("loaded").has_value(),
                         "the page came back before crash " + std::to_string(crash));
            {
              std::lock_guard lock(g_reports.mutex);
              // Cleared before the kill. Otherwise the next wait would be answered by the report
              // of the page about to die, and the new web process could be missed.
              g_reports.by_tag.clear();
            }
            std::vector<pid_t> victims = web_processes();
            CHILD_EXPECT(!victims.empty(), "no web process found");
            for (pid_t pid : victims)
              ::kill(pid, SIGKILL);
          }
          // Time for the fifth crash to end the process; the lines below run only if it did not.
          std::this_thread::sleep_for(10s);
          fail("the window was not closed after the page kept dying");
          app.exit(3);
        },
        [](Builder& b) {
          b.on_window_event([](const Window& w, const WindowEvent& e) {
            using K = WindowEvent::Kind;
            switch (e.kind) {
              case K::WebProcessCrashed:
                note("crashed " + std::to_string(e.crashes) + " reload in " +
                     std::to_string(e.reload_in.count()) + " ms");
                break;
              case K::WebProcessGaveUp:
                note("gave up after " + std::to_string(e.crashes));
                break;
              case K::CloseRequested:
                note("CloseRequested " + w.label());
                break;
              case K::Destroyed:
                note("Destroyed " + w.label());
                break;
              case K::LoadFailed:
                break;
            }
          });
        });
  });
  Outcome o = child.finish(90s);
  expect_clean(o);
  // The pauses add up to 15 seconds and the crashes stay well within 60 seconds of each other, so
  // the count does not start again. Giving up comes before the close, and the window goes through
  // the usual two events.
  EXPECT_EQ(o.notes,
            (std::vector<std::string>{"crashed 1 reload in 1000 ms", "crashed 2 reload in 2000 ms",
                                      "crashed 3 reload in 4000 ms", "crashed 4 reload in 8000 ms",
                                      "gave up after 5", "CloseRequested main", "Destroyed main"}));
}

TEST(PlatformBridge, AnswersAnOwnPageWithValuesErrorsAndRefusals) {
  XServer x = start_x(false);
  Folders folders;
  Child child(folders, x.display(), [&] {
    auto site = std::make_shared<TestSite>();
    // The frame is an own page as well, yet its call has to be refused. It cannot report that
    // itself, so it posts the outcome to the parent, which may call and passes it on.
    site->pages["/index.html"] =
        "<!DOCTYPE html><html><body><iframe src='frame.html'></iframe><script>"
        "addEventListener('message', e => nativeBridge.invoke('report', e.data));"
        "</script></body></html>";
    site->pages["/frame.html"] =
        "<!DOCTYPE html><html><body><script>"
        "nativeBridge.invoke('echo', {}).then(v => parent.postMessage({tag: 'frame', ok: true}, "
        "'*'),"
        " e => parent.postMessage({tag: 'frame', ok: false, error: e}, '*'));"
        "</script></body></html>";
    run_app(test_context(site, WindowConfig{}), [](AppHandle app) {
      auto w = app.get_window("main");
      CHILD_EXPECT(
          eventually([&] { return w->url().value_or("") == "app://localhost/index.html"; }),
          "loaded");
      struct Case {
        std::string command, args;
        bool ok;
        Json expected;
      };
      // Arguments left undefined arrive as an empty object, while a number is refused before the
      // handler. The remaining rows keep four failures apart: an error of the handler, a command
      // with no handler, one not allowed, and one whose handler never answered.
      const std::vector<Case> cases = {
          {"echo", "{x: 1, s: 'ñ'}", true, Json{{"x", 1}, {"s", "ñ"}}},
          {"echo", "undefined", true, Json::object()},
          {"fail", "{text: 'No se pudo \"x\"'}", false, Json("No se pudo \"x\"")},
          {"sin_cuerpo", "{}", false, Json("Command sin_cuerpo not found")},
          {"nope", "{}", false, Json("Command nope not allowed by ACL")},
          {"later", "{}", true, Json("late")},
          {"dropped", "{}", false, Json("dropped gave no answer")},
          {"echo", "5", false, Json("invalid args for command `echo`: expected an object")},
          {"app:version", "{}", true, Json("1.2.3")},
      };
      // All calls are sent before the first answer is read, so several are open at once. "later"
      // answers after 50 ms, and its answer still has to reach its own call.
      for (std::size_t i = 0; i < cases.size(); ++i)
        w->eval(probe("c" + std::to_string(i), cases[i].command, cases[i].args));
      for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = g_reports.wait("c" + std::to_string(i));
        // The key read depends on the expected outcome, so a call that failed where it should
        // succeed does not pass by accident.
        bool good = r && (*r)["ok"] == cases[i].ok &&
                    (*r)[cases[i].ok ? "value" : "error"] == cases[i].expected;
        CHILD_EXPECT(good, cases[i].command + " " + cases[i].args + " -> " + show(r));
      }
      auto frame = g_reports.wait("frame");
      CHILD_EXPECT(frame && (*frame)["ok"] == false &&
                       (*frame)["error"] == "Command echo not allowed by ACL",
                   show(frame));
      app.exit(0);
    });
  });
  expect_clean(child.finish());
}

TEST(PlatformBridge, JudgesRemotePagesByTheirOwnAddress) {
  XServer x = start_x(false);
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  const std::string base = server.base_url();
  // The same server and port under another host name. To the browser this is a different origin,
  // which gives one frame of the same origin and one of another without a second server.
  const std::string other_origin = "http://localhost:" + std::to_string(server.port());
  const std::string page = "<!DOCTYPE html><html><body>remote</body></html>";
  server.serve("/allowed/page.html", html(page));
  server.serve("/other/page.html", html(page));
  // Would be allowed to call "echo" as a page of the window, since it lies under /allowed/. Inside
  // a frame it must not be.
  server.serve("/allowed/inner.html",
               html("<!DOCTYPE html><script>nativeBridge.invoke('echo', {}).then("
                    "v => parent.postMessage({ok: true, where: location.host}, '*'),"
                    "e => parent.postMessage({ok: false, error: e, where: location.host}, '*'));"
                    "</script>"));
  // The frames may finish in any order, so the reports are numbered as they come and both are
  // expected to say the same.
  server.serve("/allowed/frames.html",
               html("<!DOCTYPE html><body><script>let n = 0;"
                    "addEventListener('message', e => nativeBridge.invoke('report',"
                    " Object.assign({tag: 'frame' + (n++)}, e.data)));</script>"
                    "<iframe src='/allowed/inner.html'></iframe>"
                    "<iframe src='" +
                    other_origin + "/allowed/inner.html'></iframe></body>"));
  // The report is sent after the attempt and from the same document, so its arrival shows that the
  // attempt was made.
  server.serve("/allowed/jump.html",
               html("<!DOCTYPE html><script>setTimeout(() => {"
                    " location.href = 'app://localhost/index.html';"
                    " nativeBridge.invoke('report', {tag: 'attempted'}); }, 100);</script>"));
  // A server that takes connections and never answers: a load from it stays
  // provisional, while the document that started it still runs.
  SilentListener silent;
  ASSERT_GE(silent.fd, 0);
  const std::string silent_base = silent.base;
  // Calls while its replacement, a page that would be allowed the call, loads.
  server.serve("/other/race.html",
               html("<!DOCTYPE html><script>location.replace('" + silent_base +
                    "/next');"
                    " setTimeout(() => nativeBridge.invoke('counted', {}), 300);"
                    " setTimeout(() => nativeBridge.invoke('report', {tag: 'raced'}), 600);"
                    "</script>"));
  server.serve("/allowed/emit.html",
               html("<!DOCTYPE html><script>(async () => {"
                    " await nativeBridge.invoke('event:listen', {event: 'x', handler: 1});"
                    " await nativeBridge.invoke('event:emit', {event: 'x', payload: 1});"
                    " location.href = 'app://localhost/index.html';"
                    " nativeBridge.invoke('report', {tag: 'emitted'}); })();</script>"));
  // Tries every 20 ms, so that an attempt falls into whatever short time an evaluation of the
  // application's might leave open.
  server.serve("/allowed/spam.html",
               html("<!DOCTYPE html><script>setInterval(() => {"
                    " location.href = 'app://localhost/index.html'; }, 20);"
                    " nativeBridge.invoke('report', {tag: 'spamming'});</script>"));
  Folders folders;
  Child child(folders, x.display(), [&] {
    auto site = plain_site();
    WindowConfig wc;
    wc.url = base + "/allowed/page.html";
    Context c = test_context(site, wc);
    // Echo is granted under /allowed/ only, report on the whole server: a page that is refused the
    // first can still say so with the second.
    c.acl.allowed["echo"].push_back(remote_grant(base + "/allowed/*"));
    c.acl.allowed["report"].push_back(remote_grant(base + "/*"));
    c.acl.allowed["report"].push_back(remote_grant(other_origin + "/*"));
    c.acl.allowed["local_only"].push_back(own_grant());
    // Granted to the address that race.html is moving to, not to race.html. Judged by the pending
    // address, its call would reach the handler and be counted.
    c.acl.allowed["counted"].push_back(remote_grant(silent_base + "/*"));
    c.acl.allowed["event:listen"].push_back(remote_grant(base + "/*"));
    c.acl.allowed["event:emit"].push_back(remote_grant(base + "/*"));
    run_app(c, [base](AppHandle app) {
      auto w = app.get_window("main");
      auto at = [&](const std::string& url) {
        return eventually([&] { return w->url().value_or("") == url; });
      };
      CHILD_EXPECT(at(base + "/allowed/page.html"), w->url().value_or("?"));
      w->eval(probe("echo", "echo", "{a: 1}"));
      // The grant for local_only is for own pages, so a remote page in the same window does not
      // get it.
      w->eval(probe("local", "local_only", "{}"));
      auto echo = g_reports.wait("echo");
      const Json expected_echo = {{"a", 1}};
      CHILD_EXPECT(echo && (*echo)["ok"] == true && (*echo)["value"] == expected_echo, show(echo));
      auto local = g_reports.wait("local");
      CHILD_EXPECT(local && (*local)["error"] == "Command local_only not allowed by ACL",
                   show(local));

      w->eval("location.href = '/other/page.html';");
      CHILD_EXPECT(at(base + "/other/page.html"), w->url().value_or("?"));
      w->eval(probe("other", "echo", "{}"));
      auto other = g_reports.wait("other");
      CHILD_EXPECT(other && (*other)["error"] == "Command echo not allowed by ACL", show(other));

      // A call is judged by the document that made it, not by the next one.
      w->eval("location.href = '/other/race.html';");
      CHILD_EXPECT(g_reports.wait("raced").has_value(), "race page ran");
      // The page sends "raced" 300 ms after its call to "counted", so by now that call has had its
      // time to arrive.
      CHILD_EXPECT(g_counted_calls == 0, "a call from /other/ reached the handler");

      w->eval("location.href = '/allowed/frames.html';");
      for (const char* tag : {"frame0", "frame1"}) {
        auto f = g_reports.wait(tag);
        CHILD_EXPECT(f && (*f)["ok"] == false && (*f)["error"] == "Command echo not allowed by ACL",
                     show(f));
      }

      // The page tries on its own to enter the own origin: refused.
      w->eval("location.href = '/allowed/jump.html';");
      CHILD_EXPECT(g_reports.wait("attempted").has_value(), "jump page ran");
      // A refused navigation leaves no event to wait for, so it is given time to happen and the
      // address is checked afterwards.
      std::this_thread::sleep_for(1500ms);
      CHILD_EXPECT(w->url().value_or("") == base + "/allowed/jump.html", w->url().value_or("?"));
      // Nor can it borrow the permit of an evaluation that its own call caused.
      w->eval("location.href = '/allowed/emit.html';");
      CHILD_EXPECT(g_reports.wait("emitted").has_value(), "emit page ran");
      std::this_thread::sleep_for(1500ms);
      CHILD_EXPECT(w->url().value_or("") == base + "/allowed/emit.html", w->url().value_or("?"));
      // Nor can it ride on an unrelated evaluation of the product's.
      w->eval("location.href = '/allowed/spam.html';");
      CHILD_EXPECT(g_reports.wait("spamming").has_value(), "spam page ran");
      // Evaluated for its own sake and naming no own address, so it must not open the way for the
      // page's attempts that run beside it.
      w->eval("document.title = 'Esto está tardando más de lo normal…';");
      std::this_thread::sleep_for(1500ms);
      CHILD_EXPECT(w->url().value_or("") == base + "/allowed/spam.html", w->url().value_or("?"));
      // The product's own evaluation still navigates there.
      w->eval("window.location.replace('app://localhost/index.html')");
      CHILD_EXPECT(at("app://localhost/index.html"), w->url().value_or("?"));
      app.exit(0);
    });
  });
  expect_clean(child.finish(90s));
}

// A context whose one window opens `first` on the test's server, with
// "report" granted to every page there.
Context remote_context(const LoopbackServer& server, const std::string& first) {
  WindowConfig wc;
  wc.url = server.base_url() + first;
  Context c = test_context(plain_site(), wc);
  c.acl.allowed["report"].push_back(remote_grant(server.base_url() + "/*"));
  return c;
}

TEST(PlatformBridge, ListenersGoWithTheDocumentThatMadeThem) {
  XServer x = start_x(false);
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  // Handlers 0 to 4095 fill the window's limit of 4096, so the next one has to be refused. After
  // the reload sessionStorage selects the second half: one listener is made and one event sent.
  // The 700 ms leave time for deliveries to listeners of the old document, had they stayed.
  server.serve("/listeners.html", html(R"(<!DOCTYPE html><script>
(async () => {
  let delivered = [];
  addEventListener('nativebridge-event', e => delivered.push(e.detail.handler));
  const listen = h => nativeBridge.invoke('event:listen', {event: 'x', handler: h})
      .then(id => ({id}), error => ({error}));
  if (!sessionStorage.filled) {
    sessionStorage.filled = '1';
    const all = [];
    for (let i = 0; i < 4096; i++) all.push(listen(i));
    const ids = await Promise.all(all);
    const over = await listen(5000);
    await nativeBridge.invoke('report', {tag: 'filled', failed: ids.filter(r => r.error).length,
                                         over});
    location.reload();
    return;
  }
  const mine = await listen(7);
  await nativeBridge.invoke('event:emit', {event: 'x', payload: 1});
  await new Promise(r => setTimeout(r, 700));
  nativeBridge.invoke('report', {tag: 'reloaded', mine, delivered});
})();
</script>)"));
  Folders folders;
  Child child(folders, x.display(), [&] {
    Context c = remote_context(server, "/listeners.html");
    for (const char* command : {"event:listen", "event:emit"})
      c.acl.allowed[command].push_back(remote_grant(server.base_url() + "/*"));
    run_app(c, [](AppHandle app) {
      // Sixty seconds, because the page makes over four thousand calls before it reports.
      auto filled = g_reports.wait("filled", 60s);
      CHILD_EXPECT(filled && (*filled)["failed"] == 0 &&
                       (*filled)["over"]["error"] == "too many listeners in window main",
                   show(filled));
      auto reloaded = g_reports.wait("reloaded", 30s);
      // That an id came back shows that the limit was freed. Handler 7 existed in the first
      // document too, so the list [7], with a single entry, shows that the old one is gone.
      CHILD_EXPECT(reloaded && (*reloaded)["mine"].contains("id") &&
                       (*reloaded)["delivered"] == Json::array({7}),
                   show(reloaded));
      app.exit(0);
    });
  });
  expect_clean(child.finish(120s));
}

// Same-document history changes do not move a document into or out of a grant.
TEST(PlatformBridge, JudgesADocumentByTheAddressItWasCommittedAt) {
  XServer x = start_x(false);
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  // Changes the address without a load and only then calls. The report carries location.href, so
  // the test can tell that the change had really happened before the call was judged.
  auto moving = [](const std::string& tag, const std::string& to) {
    return html("<!DOCTYPE html><script>history.pushState({}, '', '" + to +
                "'); nativeBridge.invoke('echo', {}).then("
                "v => nativeBridge.invoke('report', {tag: '" +
                tag +
                "', ok: true, href: location.href}),"
                "e => nativeBridge.invoke('report', {tag: '" +
                tag + "', ok: false, error: e, href: location.href}));</script>");
  };
  // Loaded outside the grant and moved to an address inside it: refused. The page below goes the
  // other way, from /h/ to an address outside, and keeps its right to call.
  server.serve("/elsewhere/page.html", moving("into", "/h/x"));
  server.serve("/h/page.html", moving("out", "/elsewhere/y"));
  Folders folders;
  Child child(folders, x.display(), [&] {
    const std::string base = server.base_url();
    Context c = remote_context(server, "/elsewhere/page.html");
    c.acl.allowed["echo"].push_back(remote_grant(base + "/h/*"));
    run_app(c, [base](AppHandle app) {
      auto into = g_reports.wait("into");
      CHILD_EXPECT(into && (*into)["href"] == base + "/h/x" && (*into)["ok"] == false &&
                       (*into)["error"] == "Command echo not allowed by ACL",
                   show(into));
      app.get_window("main")->eval("location.href = '/h/page.html';");
      auto out = g_reports.wait("out");
      CHILD_EXPECT(out && (*out)["href"] == base + "/elsewhere/y" && (*out)["ok"] == true,
                   show(out));
      app.exit(0);
    });
  });
  expect_clean(child.finish());
}

// What a page planted in the view's site data does not outlive the run.
TEST(PlatformWindow, AServiceWorkerDoesNotSurviveARestart) {
  XServer x = start_x(false);
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  // With "plant" in its query the page registers the worker, waits until it is active and goes to
  // itself without the query. If that page comes from the server it reports "server"; if the
  // worker answers, "planted" is reported in its place.
  server.serve("/sw/page.html", html(R"(<!DOCTYPE html><script>
(async () => {
  if (!location.search.includes('plant')) {
    nativeBridge.invoke('report', {tag: 'server'});
    return;
  }
  await navigator.serviceWorker.register('/sw/worker.js', {scope: '/sw/'});
  await navigator.serviceWorker.ready;
  await nativeBridge.invoke('report', {tag: 'registered'});
  location.href = '/sw/page.html';
})().catch(e => nativeBridge.invoke('report', {tag: 'failed', error: String(e)}));
</script>)"));
  HttpPage worker;
  worker.content_type = "text/javascript";
  // skipWaiting and claim put the worker in charge without another visit. It replaces page loads
  // only; for other requests it returns without an answer and the browser fetches them as usual.
  worker.body = R"(
self.addEventListener('install', e => self.skipWaiting());
self.addEventListener('activate', e => e.waitUntil(self.clients.claim()));
self.addEventListener('fetch', e => {
  if (e.request.mode !== 'navigate') return;
  e.respondWith(new Response(
      "<!DOCTYPE html><script>nativeBridge.invoke('report', {tag: 'planted'});</script>",
      {headers: {'Content-Type': 'text/html'}}));
});
)";
  server.serve("/sw/worker.js", worker);
  Folders folders;
  // Both runs use the same folders and the same server, thus the same origin. A worker kept on
  // disk would therefore be found by the second run.
  for (bool plant : {true, false}) {
    SCOPED_TRACE(plant ? "first run" : "next run");
    Child child(folders, x.display(), [&] {
      run_app(remote_context(server, std::string("/sw/page.html") + (plant ? "?plant" : "")),
              [plant](AppHandle app) {
                if (plant) {
                  auto r = g_reports.wait("registered");
                  CHILD_EXPECT(r.has_value(), show(g_reports.wait("failed", 1s)));
                  // It works while this run lasts, so the next run's page is the proof.
                  CHILD_EXPECT(g_reports.wait("planted").has_value(), "no planted page");
                } else {
                  // Only the page from the network sends this report. The check that follows makes
                  // sure that no planted page answered as well.
                  CHILD_EXPECT(g_reports.wait("server").has_value(), "no page from the server");
                  CHILD_EXPECT(!g_reports.wait("planted", 1s).has_value(),
                               "the planted page answered");
                }
                app.exit(0);
              });
    });
    expect_clean(child.finish());
  }
}

TEST(PlatformWindow, RefusesDownloadsAndLogsTheirAddress) {
  XServer x = start_x(false);
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  server.serve("/dl/page.html",
               html("<!DOCTYPE html><a id='a' href='/dl/recibo.bin' download>r</a><script>"
                    "nativeBridge.invoke('report', {tag: 'page'});</script>"));
  HttpPage file;
  file.content_type = "application/octet-stream";
  file.body = "MZ not really a program";
  // The header makes the first file a download. It is cleared for the second, where the link's
  // download attribute does so instead, and both ways have to be refused.
  file.headers = {{"Content-Disposition", "attachment; filename=factura.exe"}};
  server.serve("/dl/factura.exe", file);
  file.headers.clear();
  server.serve("/dl/recibo.bin", file);
  Folders folders;
  Child child(folders, x.display(), [&] {
    const std::string base = server.base_url();
    Builder b;
    b.invoke_handler(handle_test_command);
    // Notes whatever the platform logs, so the comparison at the end also fails on any further
    // line.
    b.on_log([](std::string line) { note("log " + line); });
    b.setup([base](const AppHandle& app) -> Result<void> {
      std::thread([app, base] {
        auto w = app.get_window("main");
        CHILD_EXPECT(g_reports.wait("page").has_value(), "page");
        w->eval("location.href = '/dl/factura.exe';");
        // Time for the first refusal to be logged before the second download starts, which keeps
        // the notes in order.
        std::this_thread::sleep_for(1500ms);
        w->eval("document.getElementById('a').click();");
        std::this_thread::sleep_for(1500ms);
        CHILD_EXPECT(w->url().value_or("") == base + "/dl/page.html", w->url().value_or("?"));
        app.exit(0);
      }).detach();
      return {};
    });
    build_and_run(b, remote_context(server, "/dl/page.html"));
  });
  Outcome o = child.finish();
  expect_clean(o);
  const std::string base = server.base_url();
  EXPECT_EQ(o.notes,
            (std::vector<std::string>{"log download refused: " + base + "/dl/factura.exe",
                                      "log download refused: " + base + "/dl/recibo.bin"}));
  // Looks through all that the child could have written by way of its environment, home and
  // temporary folders included. It searches for part of the name, so a file with an added suffix
  // is found too.
  for (const auto& entry : fs::recursive_directory_iterator(folders.root.path)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find("factura") == std::string::npos &&
                name.find("recibo") == std::string::npos)
        << entry.path();
  }
}

// An over-limit call is answered with an error and reaches nothing.
TEST(PlatformBridge, AnswersCallsOverItsLimitsWithAnError) {
  XServer x = start_x(false);
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  // Calls run one after another. The object around the arrays is a level too: deep(128) makes 129
  // and is refused, deep(127) makes 128 and passes. The quotes count for the payload, so 64 KiB of
  // text is over 64 KiB. A long name that came back uncut would turn into NAME.
  server.serve("/limits.html", html(R"(<!DOCTYPE html><script>
const deep = n => { let a = 0; for (let i = 0; i < n; i++) a = [a]; return a; };
const depth = v => Array.isArray(v) ? 1 + depth(v[0]) : 0;
const calls = [
  ['counted', {s: 'x'.repeat(8 * 1024 * 1024)}],
  ['counted', {d: deep(128)}],
  ['counted', {d: deep(45600)}],
  ['counted', {}, 'y'.repeat(300) + 'ñ'.repeat(100)],
  ['event:emit', {event: 'x', payload: 'p'.repeat(64 * 1024)}],
  ['echo', {s: 'x'.repeat(4 * 1024 * 1024)}],
  ['echo', {d: deep(127)}],
  ['event:emit', {event: 'x', payload: 'p'.repeat(60 * 1024)}],
];
(async () => {
  await nativeBridge.invoke('event:listen', {event: 'x', handler: 1});
  let events = 0;
  addEventListener('nativebridge-event', () => events++);
  const out = [];
  for (const [command, args, name] of calls) {
    try {
      const v = await nativeBridge.invoke(name || command, args);
      out.push({ok: true, size: v && v.s ? v.s.length : null, depth: v && v.d ? depth(v.d) : null});
    } catch (e) {
      out.push({ok: false, error: String(e).replace(/y{300}ñ+/, 'NAME')});
    }
  }
  await new Promise(r => setTimeout(r, 500));
  nativeBridge.invoke('report', {tag: 'limits', out, events});
})();
</script>)"));
  Folders folders;
  Child child(folders, x.display(), [&] {
    const std::string base = server.base_url();
    Context c = remote_context(server, "/limits.html");
    for (const char* command : {"echo", "counted", "event:listen", "event:emit"})
      c.acl.allowed[command].push_back(remote_grant(base + "/*"));
    run_app(c, [](AppHandle app) {
      auto r = g_reports.wait("limits", 60s);
      // 300 one-byte letters come first, so cutting at 256 bytes leaves 256 of them and does not
      // split a two-byte "ñ".
      const std::string name = std::string(300, 'y') + [] {
        std::string n;
        for (int i = 0; i < 100; ++i)
          n += "ñ";
        return n;
      }();
      // The calls within the limits must come back whole: the length of the text and the depth of
      // the arrays are measured on what echo returned, 127 without the object around them.
      const Json expected = Json::array({
          {{"ok", false}, {"error", "invalid args for command `counted`: larger than 8 MiB"}},
          {{"ok", false},
           {"error", "invalid args for command `counted`: nested deeper than 128 levels"}},
          {{"ok", false},
           {"error", "invalid args for command `counted`: nested deeper than 128 levels"}},
          {{"ok", false}, {"error", "Command " + name.substr(0, 256) + "… not allowed by ACL"}},
          {{"ok", false},
           {"error", "invalid args `payload` for command `event:emit`: larger than 64 KiB"}},
          {{"ok", true}, {"size", 4 * 1024 * 1024}, {"depth", nullptr}},
          {{"ok", true}, {"size", nullptr}, {"depth", 127}},
          {{"ok", true}, {"size", nullptr}, {"depth", nullptr}},
      });
      CHILD_EXPECT(r && (*r)["out"] == expected, show(r));
      // Of the two emits only the 60 KiB one may be delivered, so the page's single listener sees
      // one event.
      CHILD_EXPECT(r && (*r)["events"] == 1, show(r));
      // Refused calls must not run at all. An error in the page would look the same if the handler
      // had been called first.
      CHILD_EXPECT(g_counted_calls == 0, std::to_string(g_counted_calls));
      app.exit(0);
    });
  });
  expect_clean(child.finish(90s));
}

TEST(PlatformSingleInstance, ASecondStartHandsOverAndBuildsNoApplication) {
  XServer x = start_x(false);
  Folders folders;
  Child first(folders, x.display(), [&] {
    auto site = plain_site();
    Builder b;
    // Runs in the first process, with the arguments and folder of the second. Its exit ends the
    // first with 0, so the test also fails if the message does not arrive.
    b.single_instance([](const AppHandle& app, std::vector<std::string> args, std::string cwd) {
      note("second cwd=" + cwd + " argc=" + std::to_string(args.size()) +
           " argv0=" + (args.empty() ? "" : fs::path(args[0]).filename().string()));
      app.exit(0);
    });
    b.setup([](const AppHandle&) -> Result<void> {
      note("ready");
      return {};
    });
    build_and_run(b, test_context(site, WindowConfig{}));
  });
  // The second start waits until the first has set up. Started together, either could become the
  // running instance.
  ASSERT_TRUE(first.wait_note("ready", 30s));

  TempDir cwd;
  // Uses the same folders as the first, and so the same runtime directory and identifier; with
  // folders of its own it would become a first instance itself.
  Child second(folders, x.display(), [&] {
    // A folder of its own, so that the one handed over cannot be the folder the first process runs
    // in. The code 96 marks a failed change of folder.
    if (::chdir(cwd.path.c_str()) != 0)
      ::_exit(96);
    Builder b;
    b.single_instance([](const AppHandle&, std::vector<std::string>, std::string) {
      fail("the second start's own callback ran");
    });
    auto site = std::make_shared<TestSite>();
    // The hand-over takes place inside build, which has to end the process with 0. The lines after
    // it run only if build returned.
    auto app = b.build(test_context(site, WindowConfig{}));
    fail("the second start built an application");
    ::_exit(99);
  });
  expect_clean(second.finish(30s));
  Outcome o = first.finish(30s);
  expect_clean(o);
  // The second start was forked from this process, so it had these arguments.
  InstanceMessage mine = current_instance_message();
  EXPECT_EQ(o.notes, (std::vector<std::string>{
                         "ready", "second cwd=" + cwd.path.string() +
                                      " argc=" + std::to_string(mine.args.size()) +
                                      " argv0=" + fs::path(mine.args.at(0)).filename().string()}));
}

}  // namespace
}  // namespace platform
