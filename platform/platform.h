// A small desktop web-view application platform: one event loop, windows
// known by label, script evaluation, a command bridge for pages with a
// permission check, the platform's own page origin, managed state, a setup
// hook, window events and a single-instance rule.
//
// Generic: nothing here knows the product that runs on it. Every entry point
// may be called from any thread unless it says otherwise; work that must run
// on the user-interface thread is carried there and waited for.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/acl.h"

namespace platform {

// Ordered, so answers keep the key order their records promise.
using Json = nlohmann::ordered_json;
template <class T>
using Result = std::expected<T, std::string>;

// ---------------------------------------------------------------------------
// Configuration and context

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};
Result<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  // An app-local page (relative, served from the asset source) or an absolute URL.
  std::string url = "index.html";
  std::string title = "Platform";
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::pair<int, int>> max_size;
  bool maximized = false;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool focus = true;
  bool zoom_hotkeys = false;
  // A CSS colour ("#17181c") that the window shows until its page paints;
  // empty: the engine's own.
  std::string background_color;
};

// The words of the dialogs that pages open with alert, confirm and prompt.
// An empty title leaves them to the engine (its own title and words).
struct DialogTexts {
  std::string title;
  std::string accept;
  std::string cancel;
};

struct Config {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // Content-security policy of the platform's own pages; empty means none.
  std::string csp;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Exposes window.nativeBridge to pages.
  bool global_bridge = false;
  DialogTexts script_dialogs;
};

struct PackageInfo {
  std::string name;
  SemVer version;
};

// RGBA, 8 bits per channel; the pixels are referenced where they lie.
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct CspHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string source;  // e.g. 'sha256-...'
};

// Where the platform takes its own pages from. `get` answers the bytes under
// an exact key ("/index.html") or nothing; `page_hashes` the hashes to admit.
struct AssetSource {
  std::function<std::optional<std::string>(std::string_view key)> get;
  std::function<std::vector<CspHash>(std::string_view key)> page_hashes;
};

// Tokens that the platform replaces with a fresh nonce on every serve.
inline constexpr std::string_view kStyleNoncePlaceholder = "__PLATFORM_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__PLATFORM_SCRIPT_NONCE__";

// What a page may send through the bridge. A call over a limit is answered
// with an error and reaches no command.
//
// A call's text: its command's name, its arguments as JSON and the calling
// page's address. A receipt is kilobytes; a few MiB leave room for images.
inline constexpr std::size_t kMaxCallBytes = std::size_t{8} << 20;
// Nesting of the arguments, the argument object itself being the first level.
// Copies of a value recurse, and a Windows main thread has 1 MB of stack.
inline constexpr std::size_t kMaxArgumentDepth = 128;
// A value that a page sent, quoted in an error text or a log line, is cut to
// this many bytes and marked with "…".
inline constexpr std::size_t kMaxQuotedBytes = 256;
std::string quoted_value(std::string_view value);

// The platform's script text that defines window.nativeBridge: invoke(command,
// args) answers a Promise that resolves with the command's value or rejects
// with its error text. Only the top frame's calls reach the platform; a frame's
// call is refused with the permission check's refusal text.
std::string_view bridge_script();

struct Context {
  Config config;
  PackageInfo package;
  Icon default_window_icon;
  Acl acl;
  AssetSource assets;
  std::string_view bridge_script;
};

// ---------------------------------------------------------------------------
// Own-page serving (pure; the backend calls it for its custom scheme)

struct ServedAsset {
  std::string body;
  std::string mime_type;
  std::string csp;  // header value; empty when the config has no policy
  std::string key;  // the store key that answered
};
// Serves `path` (the request's path, query and fragment allowed) from
// `assets`: fallbacks, content type, nonces drawn from `random64`.
Result<ServedAsset> serve_asset(const AssetSource& assets,
                                std::string_view csp,
                                std::string_view path,
                                const std::function<std::uint64_t()>& random64);

// The scheme and host of the platform's own page origin.
inline constexpr std::string_view kOwnScheme = "app";
inline constexpr std::string_view kOwnHost = "localhost";
// "app://localhost/" joined with a relative page.
std::string own_page_url(std::string_view relative);

// ---------------------------------------------------------------------------
// Running application

class AppHandle;

// A handle to a window; cheap to copy, usable from any thread. Operations on a
// window that has gone answer an error.
class Window {
 public:
  const std::string& label() const;
  AppHandle app() const;
  // Hands the script to the page; success does not mean it has run. Before the
  // first page has committed, scripts wait and then run in order once that
  // page's document is parsed.
  Result<void> eval(std::string script) const;
  Result<void> show() const;
  Result<void> unminimize() const;
  Result<void> set_focus() const;
  Result<void> minimize() const;
  Result<void> set_fullscreen(bool on) const;
  Result<void> toggle_maximize() const;
  // Asks the window to close; passes through the window-event listeners like
  // the close button.
  Result<void> close() const;
  // A state just asked for (full screen, minimised, maximised) reads back as
  // asked for two seconds or until the window manager confirms it.
  Result<bool> is_visible() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_focused() const;
  Result<std::string> title() const;
  Result<std::string> url() const;
  // Logical pixels of the content area.
  Result<std::pair<int, int>> inner_size() const;

  struct Impl;
  explicit Window(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// A load of the window's main frame that failed. A load that a newer one
// replaced, or that became a download, is no failure.
struct LoadFailure {
  enum class Reason {
    NameNotResolved,   // the host name has no address
    ConnectionFailed,  // refused, unreachable, timed out
    BadResponse,       // closed or reset, or no HTTP answer
    BadRedirect,       // redirected to an address that is not http(s)
    Other,
  };
  std::string url;  // the address that failed: for BadRedirect, the redirect's
  Reason reason = Reason::Other;
  std::string detail;  // the engine's own text, for logs
};

struct WindowEvent {
  // LoadFailed: the engine shows no error page of its own, so the window
  // keeps what it showed until a listener takes it somewhere.
  enum class Kind {
    CloseRequested,
    Destroyed,
    LoadFailed,
    // The page's web process ended; the page is reloaded after `reload_in`.
    WebProcessCrashed,
    // It ended again and again: the window is closed next, as by close().
    WebProcessGaveUp,
  };
  enum class Crash { Crashed, MemoryLimit, Terminated };
  Kind kind;
  // The web-process events: why it ended, and how many times in a row it has
  // (a crash long after the one before counts from 1 again).
  Crash why = Crash::Crashed;
  int crashes = 0;
  std::chrono::milliseconds reload_in{0};
  LoadFailure load_failure{};  // LoadFailed only
};

// A command call from a page, after the permission check admitted it.
struct Invoke;
using Responder = std::function<void(Result<Json>)>;

class AppHandle {
 public:
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Posts an exit request to the event loop; the process ends with `code`.
  void exit(int code) const;

  // Managed state registered with Builder::manage.
  template <class T>
  T* try_state() const {
    auto it = state_map().find(std::type_index(typeid(T)));
    if (it == state_map().end())
      return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second).get();
  }
  template <class T>
  T& state() const {
    return *try_state<T>();
  }

  // Paths: each a path or an error text.
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> resource_dir() const;
  Result<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const;

  const Context& context() const;

  struct Impl;
  explicit AppHandle(std::shared_ptr<Impl> impl);

 private:
  const std::map<std::type_index, std::any>& state_map() const;
  std::shared_ptr<Impl> impl_;
};

struct Invoke {
  std::string command;
  Json args;  // always an object
  Window window;
  std::string page_url;
  AppHandle app;
};
// Answers true when it knows the command (and then answers through the
// responder exactly once), false otherwise: the platform then answers
// "Command X not found".
using CommandHandler = std::function<bool(const Invoke&, const Responder&)>;
// A command's argument that cannot be read, worded alike for the platform's
// commands and the application's: "invalid args `key` for command `command`: "
// and the reason. Both names are the command's own, not the page's text.
std::string invalid_args_text(std::string_view command,
                              std::string_view key,
                              std::string_view reason);
// The same for a key that the arguments lack.
std::string missing_key_text(std::string_view command, std::string_view key);
using SetupHook = std::function<Result<void>(const AppHandle&)>;
using WindowEventListener = std::function<void(const Window&, const WindowEvent&)>;
// Takes one line for the application's log: what the platform refused on its
// own, such as a download. The platform writes no log of its own.
using LogHook = std::function<void(std::string line)>;
using SecondInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;

class App {
 public:
  // Runs the event loop on the calling thread (the thread that built the app,
  // which becomes the user-interface thread) and the setup hook once on it;
  // the process ends with the code of the exit request that ends the loop, or
  // with 0 once its last window has been destroyed.
  [[noreturn]] void run();
  AppHandle handle() const;

  struct Impl;
  explicit App(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

class Builder {
 public:
  Builder();
  Builder& single_instance(SecondInstanceCallback callback);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::any(std::move(state));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventListener listener);
  Builder& on_log(LogHook hook);
  // Opens the display, creates the configured windows and starts their first
  // loads. With the single-instance rule, a second start hands its arguments
  // and working folder to the running instance and ends the process here with
  // code 0, without building an application (with code 1 when the running
  // instance does not answer within a few seconds); when no safe place for the
  // lock exists the start goes on without the rule and says so on stderr.
  Result<App> build(Context context);

 private:
  std::optional<SecondInstanceCallback> single_instance_;
  std::map<std::type_index, std::any> states_;
  CommandHandler handler_;
  SetupHook setup_;
  std::vector<WindowEventListener> listeners_;
  LogHook log_;
};

}  // namespace platform
