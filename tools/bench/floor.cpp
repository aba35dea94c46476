// The floor of the start-up benchmark: a bare GTK window with one WebKitGTK
// view, maximised as the shell's window is, that loads its first argument. Its
// script message handler "bench" echoes each message (the round trip) and
// "sink" takes one and answers null (bytes passed one way). Not a test.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean on_echo(WebKitUserContentManager*,
                 JSCValue* value,
                 WebKitScriptMessageReply* reply,
                 gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

gboolean on_sink(WebKitUserContentManager*,
                 JSCValue* value,
                 WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2)
    return 2;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "sink", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_echo),
                   nullptr);
  g_signal_connect(content, "script-message-with-reply-received::sink", G_CALLBACK(on_sink),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_window_maximize(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_main();
}
