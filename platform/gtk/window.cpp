/*
 * Builds the GTK window and its web view, turns their signals into calls on the platform's window
 * logic, and carries out requests on them. create_window stores a GtkParts in w.native, through
 * which the other methods reach the widgets until on_destroy clears the pointers. Window state
 * goes round through the window manager: ask_state only makes a request, on_state records what
 * came of it, and state reads that record. Page dialogs are answered in two steps, with the
 * response handler setting the answer and the destroy handler closing the dialog.
 */
#include "os/text.h"
#include "platform/gtk/backend.h"

namespace platform {
namespace {

constexpr std::string_view kBadColour = "not a colour: ";

// Returning FALSE also lets GTK go on to destroy the window, which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  close_requested(*static_cast<Window::Impl*>(data));
  return FALSE;  // listeners never hold the close back
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  GtkParts& parts = gtk_parts(w);
  // Cleared before window_destroyed is called, so a destroy request made from there finds no
  // window and does nothing.
  parts.window = nullptr;
  parts.view = nullptr;
  window_destroyed(w);
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  // Stored first, so state() already gives the new value while wm_state_changed runs.
  gtk_parts(w).state = event->new_window_state;
  wm_state_changed(w);
  return FALSE;
}

GdkWindowState state_bit(WmState state) {
  switch (state) {
    case WmState::Fullscreen:
      return GDK_WINDOW_STATE_FULLSCREEN;
    case WmState::Minimized:
      return GDK_WINDOW_STATE_ICONIFIED;
    case WmState::Maximized:
      break;
  }
  return GDK_WINDOW_STATE_MAXIMIZED;
}

void set_icon(GtkWindow* window, const Icon& icon) {
  // An icon of 32 by 32 needs 32 * 32 * 4 = 4096 bytes of RGBA, in rows of 128. A buffer of
  // another size is skipped, because the pixbuf uses these pixels in place and would read past the
  // end of a shorter one.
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
  // Added to this window's own style context, so other windows keep their look. The context holds
  // its own reference to the provider.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The engine waits for the page's answer until the dialog is gone; a dialog
// destroyed with its window answers as cancelled.
void on_dialog_response(GtkDialog* shown, int response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  // Cancel, Escape and the dialog's close button give other responses, so they count as not
  // accepted.
  bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // A prompt that is not accepted gets no text, which the page sees as null.
      if (accepted) {
        auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(shown), "entry"));
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  // This runs on_dialog_destroy, so the answer has to be set before it.
  gtk_widget_destroy(GTK_WIDGET(shown));
}

void on_dialog_destroy(GtkWidget*, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  // Reached after a response and when the parent window is destroyed alike, so closing here covers
  // both. The reference released is the one taken in on_script_dialog.
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

// Pages' alert, confirm and prompt in the application's words rather than
// the engine's (titled with the page's address, in the system's language).
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  const DialogTexts& texts = w.app->context.config.script_dialogs;
  GtkWindow* window = gtk_parts(w).window;
  // Without a configured title, or once the window is gone, WebKit shows its own dialog.
  if (texts.title.empty() || !window)
    return FALSE;
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // The message is the page's text, so it is passed as an argument to %s and not as the format,
  // where a percent sign would be read as a directive.
  GtkWidget* shown = gtk_message_dialog_new(
      window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_OTHER,
      GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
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
    // A borrowed pointer: the entry belongs to the dialog, and on_dialog_response reads it before
    // destroying that.
    g_object_set_data(G_OBJECT(shown), "entry", entry);
  }
  // The dialog is answered after this handler has returned, so it needs a reference of its own;
  // TRUE makes WebKit wait for that answer.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(shown, "response", G_CALLBACK(on_dialog_response), dialog);
  g_signal_connect(shown, "destroy", G_CALLBACK(on_dialog_destroy), dialog);
  gtk_widget_show(shown);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*,
                               WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  web_process_ended(
      *static_cast<Window::Impl*>(data),
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WindowEvent::Crash::MemoryLimit
      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? WindowEvent::Crash::Terminated
                                                         : WindowEvent::Crash::Crashed);
}

}  // namespace

Result<void> GtkBackend::create_window(Window::Impl& w, const WindowConfig& cfg) {
  GdkRGBA background{};
  // The colour is checked before anything is created, so a bad one leaves no half-built window
  // behind.
  if (!cfg.background_color.empty() && !gdk_rgba_parse(&background, cfg.background_color.c_str()))
    return std::unexpected(std::string(kBadColour) + os::utf8_lossy(cfg.background_color));
  AppHandle::Impl& app = *w.app;
  auto owned = std::make_unique<GtkParts>();
  GtkParts& parts = *owned;
  // From here on gtk_parts(w) works, which attach_web_view and the signal handlers rely on. parts
  // stays valid because moving the pointer does not move the object.
  w.native = std::move(owned);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  parts.window = window;
  gtk_window_set_title(window, cfg.title.c_str());
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  GdkGeometry hints{};
  // Only limits named in the mask are applied, so a configuration with just min_size leaves the
  // zero maximum in hints unused.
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

  WebKitUserContentManager* content = new_content_manager(app, w);
  // open must have set web_context by now. The context and the content manager are passed at
  // construction because a view cannot change them later.
  parts.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  attach_web_view(w);
  g_signal_connect(parts.view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
  g_signal_connect(parts.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  if (!cfg.background_color.empty())
    set_background(window, parts.view, background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(parts.view));

  // Connected before the window is maximised or shown, so on_state hears of the first state
  // change.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), &w);

  if (cfg.maximized)
    gtk_window_maximize(window);
  if (cfg.fullscreen)
    gtk_window_fullscreen(window);
  // The view is shown even if the window stays hidden, so a later show() only has to deal with the
  // window.
  gtk_widget_show(GTK_WIDGET(parts.view));
  if (cfg.visible)
    gtk_widget_show(GTK_WIDGET(window));
  return {};
}

void GtkBackend::destroy(Window::Impl& w) {
  // After on_destroy the pointer is null, so destroying a window that is already closed does
  // nothing.
  if (GtkWindow* window = gtk_parts(w).window)
    gtk_widget_destroy(GTK_WIDGET(window));
}

void GtkBackend::load(Window::Impl& w, const std::string& address) {
  webkit_web_view_load_uri(gtk_parts(w).view, address.c_str());
}

void GtkBackend::reload(Window::Impl& w) {
  webkit_web_view_reload(gtk_parts(w).view);
}

void GtkBackend::evaluate(Window::Impl& w, const std::string& script) {
  // The script runs in the page's main world, and with no callback given its result and errors are
  // dropped.
  webkit_web_view_evaluate_javascript(gtk_parts(w).view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkBackend::show(Window::Impl& w) {
  gtk_widget_show(GTK_WIDGET(gtk_parts(w).window));
}

void GtkBackend::focus(Window::Impl& w) {
  gtk_window_present(gtk_parts(w).window);
}

void GtkBackend::ask_state(Window::Impl& w, WmState state, bool on) {
  GtkWindow* window = gtk_parts(w).window;
  switch (state) {
    case WmState::Fullscreen:
      on ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
      break;
    case WmState::Minimized:
      on ? gtk_window_iconify(window) : gtk_window_deiconify(window);
      break;
    case WmState::Maximized:
      on ? gtk_window_maximize(window) : gtk_window_unmaximize(window);
      break;
  }
}

bool GtkBackend::state(const Window::Impl& w, WmState state) const {
  // The recorded state is a set of bits: a window both maximised (4) and fullscreen (16) has 20,
  // and 20 & 4 is not zero.
  return (gtk_parts(w).state & state_bit(state)) != 0;
}

bool GtkBackend::is_visible(const Window::Impl& w) const {
  return gtk_widget_get_visible(GTK_WIDGET(gtk_parts(w).window)) != FALSE;
}

bool GtkBackend::is_focused(const Window::Impl& w) const {
  return gtk_window_is_active(gtk_parts(w).window) != FALSE;
}

std::string GtkBackend::title(const Window::Impl& w) const {
  const char* t = gtk_window_get_title(gtk_parts(w).window);
  return t ? t : "";
}

std::string GtkBackend::url(const Window::Impl& w) const {
  // WebKit gives null while the view has loaded nothing, which becomes an empty string.
  const char* u = webkit_web_view_get_uri(gtk_parts(w).view);
  return u ? u : "";
}

std::pair<int, int> GtkBackend::inner_size(const Window::Impl& w) const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_parts(w).window, &width, &height);
  return {width, height};
}

}  // namespace platform
