#include <cstdio>
#include <cstdlib>

#include "os/system.h"
#include "os/text.h"
#include "platform/backend.h"
#include "platform/bridge.h"
#include "platform/user_folders.h"

namespace platform {
namespace {

constexpr std::string_view kBadIdentifier = "the application identifier is not a folder name: ";
constexpr std::string_view kEscapingResource = "resource path leaves the resource folder: ";
constexpr std::string_view kSetupFailed = "setup hook failed: ";
constexpr std::string_view kSecondInstanceFailed = "single instance: ";
constexpr std::string_view kNotUiThread = "App::run must be called on the thread that built it";
constexpr std::string_view kDownloadRefused = "download refused: ";
constexpr std::string_view kWebsiteDataFolder = "webview";

// Set once at build; the process has one application.
std::shared_ptr<AppHandle::Impl> g_app;

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Other threads may still run (product threads, the web process's watchers);
  // nothing is torn down under them.
  std::_Exit(code);
}

bool valid_folder_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

void start_single_instance(AppHandle::Impl& app, SecondInstanceCallback callback) {
  const std::string& id = app.context.config.identifier;
  auto folder = instance_folder(id, os::get_env("XDG_RUNTIME_DIR"), os::temp_dir());
  if (!folder) {
    // Better a second window than no start at all; say why.
    std::fprintf(stderr, "%s%s\n", kSecondInstanceFailed.data(), folder.error().c_str());
    return;
  }
  AppHandle::Impl* raw = &app;
  auto on_message = [raw, callback](InstanceMessage m) {
    post_to_ui([raw, callback, m = std::move(m)] {
      callback(AppHandle(raw->shared_from_this()), m.args, m.cwd);
    });
  };
  auto acquired = acquire_instance(*folder, id, current_instance_message(), on_message);
  if (!acquired) {
    std::fprintf(stderr, "%s%s\n", kSecondInstanceFailed.data(), acquired.error().c_str());
    return;
  }
  if (std::holds_alternative<HandedOver>(*acquired))
    end_process(0);
  if (auto* silent = std::get_if<NoAnswer>(&*acquired)) {
    // Another instance runs; this start must not become a second one.
    std::fprintf(stderr, "%s%s\n", kSecondInstanceFailed.data(), silent->reason.c_str());
    end_process(1);
  }
  app.instance = std::get<PrimaryInstance>(*acquired).guard;
}

// How long navigations wait at most for the site data to be cleared.
constexpr auto kClearDataLimit = std::chrono::seconds(5);

void release_held_navigations(AppHandle::Impl& app) {
  app.clearing_site_data = false;
  std::vector<std::function<void()>> held = std::move(app.held_navigations);
  app.held_navigations.clear();
  for (const auto& resume : held)
    resume();
}

// A service worker that a page registered would answer this run's navigations
// with pages of its own, and those get the bridge. A view's data store is set
// up with the first view (clearing before that crashes), so this follows the
// windows, whose navigations wait for it.
void clear_service_workers(AppHandle::Impl& app) {
  if (app.windows.empty()) {
    release_held_navigations(app);
    return;
  }
  AppHandle::Impl* raw = &app;
  app.backend->clear_site_data([raw] { release_held_navigations(*raw); });
  app.backend->post_after(kClearDataLimit, [raw] { release_held_navigations(*raw); });
}

}  // namespace

struct App::Impl {
  std::shared_ptr<AppHandle::Impl> app;
};

void hold_navigation(AppHandle::Impl& app, std::function<void()> resume) {
  app.held_navigations.push_back(std::move(resume));
}

void forget_application() {
  // Handles and posted tasks may still point at it.
  static std::vector<std::shared_ptr<AppHandle::Impl>> kept;
  if (g_app)
    kept.push_back(std::exchange(g_app, nullptr));
}

void post_to_ui(std::function<void()> task) {
  g_app->backend->post(std::move(task));
}

void download_refused(AppHandle::Impl& app, std::string_view uri) {
  if (app.log)
    app.log(std::string(kDownloadRefused) + quoted_value(os::utf8_lossy(uri)));
}

void request_exit(AppHandle::Impl& app, int code) {
  if (app.phase.load() == AppHandle::Impl::Phase::Ended)
    end_process(code);
  bool expected = false;
  if (app.exit_requested.compare_exchange_strong(expected, true))
    app.exit_code = code;
  AppHandle::Impl* raw = &app;
  post_to_ui([raw] { raw->backend->quit_loop(); });
}

// ---------------------------------------------------------------------------
// Builder

Builder::Builder() = default;

Builder& Builder::single_instance(SecondInstanceCallback callback) {
  single_instance_ = std::move(callback);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
  return *this;
}

Builder& Builder::on_log(LogHook hook) {
  log_ = std::move(hook);
  return *this;
}

Result<App> Builder::build(Context context) {
  if (g_app)
    return std::unexpected(std::string("an application was already built"));
  auto app = std::make_shared<AppHandle::Impl>();
  app->context = std::move(context);
  app->states = states_;
  app->handler = handler_;
  app->setup = setup_;
  app->listeners = listeners_;
  app->log = log_;

  app->backend = make_backend();
  // Messages of a second start are posted to the loop.
  g_app = app;

  // A second start ends in here, before it touches the display.
  if (single_instance_)
    start_single_instance(*app, *single_instance_);

  app->ui_thread = std::this_thread::get_id();
  app->channel = new_channel_token();
  if (app->context.bridge_script.empty())
    app->context.bridge_script = bridge_script();
  if (auto opened = app->backend->open(*app); !opened) {
    g_app.reset();
    return std::unexpected(opened.error());
  }
  app->clearing_site_data = true;
  for (const WindowConfig& wc : app->context.config.windows) {
    auto created = create_window(*app, wc);
    if (!created)
      return std::unexpected(created.error());
  }
  clear_service_workers(*app);
  return App(std::make_shared<App::Impl>(App::Impl{app}));
}

// ---------------------------------------------------------------------------
// App

App::App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

AppHandle App::handle() const {
  return AppHandle(impl_->app);
}

void App::run() {
  AppHandle::Impl& app = *impl_->app;
  if (!app.on_ui_thread()) {
    std::fprintf(stderr, "%s\n", kNotUiThread.data());
    end_process(1);
  }
  app.phase = AppHandle::Impl::Phase::Running;
  AppHandle::Impl* raw = &app;
  post_to_ui([raw] {
    if (!raw->setup)
      return;
    auto done = raw->setup(AppHandle(raw->shared_from_this()));
    if (!done) {
      std::fprintf(stderr, "%s%s\n", kSetupFailed.data(), os::utf8_lossy(done.error()).c_str());
      request_exit(*raw, 1);
    }
  });
  app.backend->run_loop();
  app.phase = AppHandle::Impl::Phase::Ended;
  end_process(app.exit_code.load());
}

// ---------------------------------------------------------------------------
// AppHandle

AppHandle::AppHandle(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  for (const auto& w : impl_->windows)
    if (w->label == label && w->alive)
      return Window(w);
  return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<Window> out;
  for (const auto& w : impl_->windows)
    if (w->alive)
      out.emplace_back(w);
  return out;
}

void AppHandle::exit(int code) const {
  request_exit(*impl_, code);
}

const std::map<std::type_index, std::any>& AppHandle::state_map() const {
  return impl_->states;
}

const Context& AppHandle::context() const {
  return impl_->context;
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  const std::string& id = impl_->context.config.identifier;
  if (!valid_folder_name(id))
    return std::unexpected(std::string(kBadIdentifier) + os::utf8_lossy(id));
  auto base = user_data_home();
  if (!base)
    return std::unexpected(base.error());
  return *base / os::path_from_utf8(id);
}

std::optional<std::filesystem::path> site_data_dir(const AppHandle::Impl& app) {
  auto dir =
      AppHandle(std::const_pointer_cast<AppHandle::Impl>(app.shared_from_this())).app_data_dir();
  if (!dir)
    return std::nullopt;
  return *dir / kWebsiteDataFolder;
}

Result<std::filesystem::path> AppHandle::resource_dir() const {
  auto exe = os::current_exe();
  if (!exe)
    return std::unexpected(exe.error());
  return exe->parent_path();
}

Result<std::filesystem::path> AppHandle::resolve_resource(
    const std::filesystem::path& relative) const {
  auto shown = [&] { return std::string(kEscapingResource) + os::path_text(relative); };
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
    return std::unexpected(shown());
  for (const auto& part : relative)
    if (part == "..")
      return std::unexpected(shown());
  auto dir = resource_dir();
  if (!dir)
    return dir;
  return (*dir / relative).lexically_normal();
}

}  // namespace platform
