/*
 * Sets up GTK and the web context, decides whether web views should go without GL compositing, and
 * runs the main loop with the tasks posted to it. GtkBackend::open has to succeed before run_loop,
 * quit_loop or clear_site_data is called, because it creates the loop and the web context they
 * use. Posted tasks travel through GLib as heap objects, which run_task calls and drop_task frees.
 */
#include "os/system.h"
#include "os/text.h"
#include "platform/gtk/backend.h"

namespace platform {
namespace {

constexpr std::string_view kNoDisplay = "cannot open the display (is DISPLAY set?)";

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes away, whether or not the task ran, so run_task must not
// free it.
void drop_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& app = *static_cast<AppHandle::Impl*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  webkit_download_cancel(download);
  download_refused(app, uri ? uri : "");
}

bool env_flag(const std::optional<std::string>& value) {
  return value && (os::ascii_iequals(*value, "1") || os::ascii_iequals(*value, "true") ||
                   os::ascii_iequals(*value, "y") || os::ascii_iequals(*value, "yes"));
}

}  // namespace

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<GtkBackend>();
}

bool gl_compositing_off(const std::function<std::optional<std::string>(std::string_view)>& env,
                        const std::filesystem::path& dev_dir) {
  // Only presence counts here: even a value of 0 leaves the choice to WebKit.
  if (env("WEBKIT_DISABLE_COMPOSITING_MODE") || env("WEBKIT_FORCE_COMPOSITING_MODE"))
    return false;
  if (env_flag(env("LIBGL_ALWAYS_SOFTWARE")))
    return true;
  if (auto driver = env("GALLIUM_DRIVER");
      driver && (*driver == "llvmpipe" || *driver == "softpipe"))
    return true;
  std::error_code ec;
  if (std::filesystem::exists(dev_dir / "nvidiactl", ec))
    return false;
  // A missing dri folder sets ec and gives an empty range, which falls through to true. A folder
  // with only card0 does the same, while renderD128 returns false.
  for (const auto& entry : std::filesystem::directory_iterator(dev_dir / "dri", ec))
    if (entry.path().filename().string().starts_with("renderD"))
      return false;
  return true;
}

Result<void> GtkBackend::open(AppHandle::Impl& app) {
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string(kNoDisplay));
  loop = g_main_loop_new(nullptr, FALSE);
  // The qualifier is needed because the member of the same name hides the function.
  gl_compositing_off = platform::gl_compositing_off(os::get_env, "/dev");
  register_own_scheme(app);
  // register_own_scheme has just filled web_context, so this cannot move above it.
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), &app);
  return {};
}

void GtkBackend::clear_site_data(std::function<void()> done) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(web_context);
  webkit_website_data_manager_clear(
      data, WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        // The error is dropped, so done runs even if the clearing failed.
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                 nullptr);
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(p));
        (*done)();
      },
      new std::function<void()>(std::move(done)));
}

void GtkBackend::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  drop_task);
}

void GtkBackend::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task,
                     new std::function<void()>(std::move(task)), drop_task);
}

void GtkBackend::run_loop() {
  g_main_loop_run(loop);
}

void GtkBackend::quit_loop() {
  g_main_loop_quit(loop);
}

}  // namespace platform
