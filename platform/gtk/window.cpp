#include "os/text.h"
#include "platform/gtk/backend.h"
#include "url/url.h"

namespace platform {
namespace {

constexpr std::string_view kGonePrefix = "window `";
constexpr std::string_view kGoneSuffix = "` no longer exists";
constexpr std::string_view kDuplicateLabel = "a window with this label already exists: ";
constexpr std::string_view kBadColour = "not a colour: ";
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

void notify(Window::Impl& w, const WindowEvent& event) {
  std::vector<WindowEventListener> listeners = w.app->listeners;
  for (const auto& listener : listeners) {
    // The handle is made per call so listeners may keep it.
    Window handle(w.shared_from_this());
    listener(handle, event);
  }
}

void notify_close_requested(Window::Impl& w) {
  if (std::exchange(w.closing, true))
    return;
  notify(w, WindowEvent{WindowEvent::Kind::CloseRequested});
}

void close_now(Window::Impl& w) {
  notify_close_requested(w);
  if (w.window)
    gtk_widget_destroy(GTK_WIDGET(w.window));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  notify_close_requested(*static_cast<Window::Impl*>(data));
  return FALSE;  // listeners never hold the close back
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  if (!w.alive.exchange(false))
    return;
  w.window = nullptr;
  w.view = nullptr;
  notify(w, WindowEvent{WindowEvent::Kind::Destroyed});
  bool any_left = !AppHandle(w.app->shared_from_this()).windows().empty();
  if (!any_left)
    request_exit(*w.app, 0);
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  w.state = event->new_window_state;
  auto settle = [&](std::optional<PendingState>& p, GdkWindowState bit) {
    if (p && p->value == bool(w.state & bit))
      p.reset();
  };
  settle(w.fullscreen, GDK_WINDOW_STATE_FULLSCREEN);
  settle(w.minimized, GDK_WINDOW_STATE_ICONIFIED);
  settle(w.maximized, GDK_WINDOW_STATE_MAXIMIZED);
  return FALSE;
}

bool read_state(Window::Impl& w, std::optional<PendingState>& pending, GdkWindowState bit) {
  if (pending && std::chrono::steady_clock::now() < pending->until)
    return pending->value;
  pending.reset();
  return (w.state & bit) != 0;
}

void expect_state(std::optional<PendingState>& pending, bool value) {
  pending = PendingState{value, std::chrono::steady_clock::now() + kPendingStateHold};
}

// Runs `body` on the user-interface thread against a live window.
template <class R>
R on_window(const std::shared_ptr<Window::Impl>& w, std::function<R(Window::Impl&)> body) {
  if (!w->alive)
    return R(std::unexpect, gone(w->label));
  return run_on_ui<R>(*w->app, [w, body = std::move(body)]() -> R {
    if (!w->alive || !w->window)
      return R(std::unexpect, gone(w->label));
    return body(*w);
  });
}

void set_icon(GtkWindow* window, const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return;
  // The pixels are the context's and live as long as the process.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

// The same colour behind the window and the view, so nothing lighter shows
// before the first page paints.
void set_background(GtkWindow* window, WebKitWebView* view, const GdkRGBA& colour) {
  webkit_web_view_set_background_color(view, &colour);
  gchar* text = gdk_rgba_to_string(&colour);
  std::string css = std::string("window { background-color: ") + text + "; }";
  g_free(text);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The engine waits for the page's answer until the dialog is gone; a dialog
// destroyed with its window answers as cancelled.
void on_dialog_response(GtkDialog* shown, int response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (accepted) {
        auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(shown), "entry"));
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(shown));
}

void on_dialog_destroy(GtkWidget*, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

// Pages' alert, confirm and prompt in the application's words rather than
// the engine's (titled with the page's address, in the system's language).
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  const DialogTexts& texts = w.app->context.config.script_dialogs;
  if (texts.title.empty() || !w.window)
    return FALSE;
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  GtkWidget* shown = gtk_message_dialog_new(
      w.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(shown), texts.title.c_str());
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
    gtk_dialog_add_button(GTK_DIALOG(shown), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(shown), texts.accept.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(shown))),
                      entry);
    gtk_widget_show(entry);
    g_object_set_data(G_OBJECT(shown), "entry", entry);
  }
  webkit_script_dialog_ref(dialog);
  g_signal_connect(shown, "response", G_CALLBACK(on_dialog_response), dialog);
  g_signal_connect(shown, "destroy", G_CALLBACK(on_dialog_destroy), dialog);
  gtk_widget_show(shown);
  return TRUE;
}

void reload_after_crash(Window::Impl& w) {
  if (!w.alive || !w.view)
    return;
  if (w.committed_once) {
    webkit_web_view_reload(w.view);
    return;
  }
  // Ended before the first page committed: that page again, as at creation.
  permit_first_page(w);
  webkit_web_view_load_uri(w.view, w.first_page.c_str());
}

// A dead web process leaves the view blank for good: bring the page back, or
// close the window, so that the process ends and the next start is a fresh one.
void on_web_process_terminated(WebKitWebView*,
                               WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  auto now = std::chrono::steady_clock::now();
  if (now - w.last_crash > kCrashCountLasts)
    w.crashes = 0;
  w.last_crash = now;
  WindowEvent event{WindowEvent::Kind::WebProcessCrashed};
  event.crashes = ++w.crashes;
  event.why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WindowEvent::Crash::MemoryLimit
              : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? WindowEvent::Crash::Terminated
                                                                 : WindowEvent::Crash::Crashed;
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
  event.reload_in = kFirstCrashPause * (1 << (event.crashes - 1));
  notify(w, event);
  auto* held = new std::shared_ptr<Window::Impl>(self);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(event.reload_in.count()),
      [](gpointer data) -> gboolean {
        reload_after_crash(**static_cast<std::shared_ptr<Window::Impl>*>(data));
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Window::Impl>*>(data); });
}

}  // namespace

std::string first_page_address(std::string_view configured) {
  if (auto parsed = url::parse(configured); parsed)
    return parsed->href();
  return own_page_url(configured);
}

Result<std::shared_ptr<Window::Impl>> create_window(AppHandle::Impl& app, const WindowConfig& cfg) {
  if (AppHandle(app.shared_from_this()).get_window(cfg.label))
    return std::unexpected(std::string(kDuplicateLabel) + os::utf8_lossy(cfg.label));
  GdkRGBA background{};
  if (!cfg.background_color.empty() && !gdk_rgba_parse(&background, cfg.background_color.c_str()))
    return std::unexpected(std::string(kBadColour) + os::utf8_lossy(cfg.background_color));
  auto w = std::make_shared<Window::Impl>();
  w->label = cfg.label;
  w->app = &app;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->window = window;
  gtk_window_set_title(window, cfg.title.c_str());
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  GdkGeometry hints{};
  int hint_mask = 0;
  if (cfg.min_size) {
    hints.min_width = cfg.min_size->first;
    hints.min_height = cfg.min_size->second;
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (cfg.max_size) {
    hints.max_width = cfg.max_size->first;
    hints.max_height = cfg.max_size->second;
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask)
    gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(hint_mask));
  gtk_window_set_resizable(window, cfg.resizable);
  gtk_window_set_decorated(window, cfg.decorations);
  gtk_window_set_focus_on_map(window, cfg.focus);
  set_icon(window, app.context.default_window_icon);

  WebKitUserContentManager* content = new_content_manager(app, *w);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                         "user-content-manager", content, nullptr));
  g_object_unref(content);
  attach_web_view(*w);
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   w.get());
  if (!cfg.background_color.empty())
    set_background(window, w->view, background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), w.get());

  if (cfg.maximized)
    gtk_window_maximize(window);
  if (cfg.fullscreen)
    gtk_window_fullscreen(window);
  gtk_widget_show(GTK_WIDGET(w->view));
  if (cfg.visible)
    gtk_widget_show(GTK_WIDGET(window));

  {
    std::lock_guard lock(app.windows_mutex);
    app.windows.push_back(w);
  }
  w->first_page = first_page_address(cfg.url);
  permit_first_page(*w);
  webkit_web_view_load_uri(w->view, w->first_page.c_str());
  return w;
}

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
    gtk_widget_show(GTK_WIDGET(w.window));
    return {};
  });
}

Result<void> Window::unminimize() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    gtk_window_deiconify(w.window);
    expect_state(w.minimized, false);
    return {};
  });
}

Result<void> Window::set_focus() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    gtk_window_present(w.window);
    return {};
  });
}

Result<void> Window::minimize() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    gtk_window_iconify(w.window);
    expect_state(w.minimized, true);
    return {};
  });
}

Result<void> Window::set_fullscreen(bool on) const {
  return on_window<Result<void>>(impl_, [on](Impl& w) -> Result<void> {
    if (on)
      gtk_window_fullscreen(w.window);
    else
      gtk_window_unfullscreen(w.window);
    expect_state(w.fullscreen, on);
    return {};
  });
}

Result<void> Window::toggle_maximize() const {
  return on_window<Result<void>>(impl_, [](Impl& w) -> Result<void> {
    bool now = read_state(w, w.maximized, GDK_WINDOW_STATE_MAXIMIZED);
    if (now)
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
    expect_state(w.maximized, !now);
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
  return on_window<Result<bool>>(impl_, [](Impl& w) -> Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE;
  });
}

Result<bool> Window::is_fullscreen() const {
  return on_window<Result<bool>>(impl_, [](Impl& w) -> Result<bool> {
    return read_state(w, w.fullscreen, GDK_WINDOW_STATE_FULLSCREEN);
  });
}

Result<bool> Window::is_minimized() const {
  return on_window<Result<bool>>(impl_, [](Impl& w) -> Result<bool> {
    return read_state(w, w.minimized, GDK_WINDOW_STATE_ICONIFIED);
  });
}

Result<bool> Window::is_maximized() const {
  return on_window<Result<bool>>(impl_, [](Impl& w) -> Result<bool> {
    return read_state(w, w.maximized, GDK_WINDOW_STATE_MAXIMIZED);
  });
}

Result<bool> Window::is_focused() const {
  return on_window<Result<bool>>(
      impl_, [](Impl& w) -> Result<bool> { return gtk_window_is_active(w.window) != FALSE; });
}

Result<std::string> Window::title() const {
  return on_window<Result<std::string>>(impl_, [](Impl& w) -> Result<std::string> {
    const char* t = gtk_window_get_title(w.window);
    return os::utf8_lossy(t ? t : "");
  });
}

Result<std::string> Window::url() const {
  return on_window<Result<std::string>>(impl_, [](Impl& w) -> Result<std::string> {
    const char* u = webkit_web_view_get_uri(w.view);
    return os::utf8_lossy(u ? u : "");
  });
}

Result<std::pair<int, int>> Window::inner_size() const {
  return on_window<Result<std::pair<int, int>>>(impl_, [](Impl& w) -> Result<std::pair<int, int>> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(w.window, &width, &height);
    return std::pair{width, height};
  });
}

}  // namespace platform
