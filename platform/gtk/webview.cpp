/*
 * Connects WebKit to the platform's own logic: it serves the own scheme, carries bridge messages,
 * reports loads and has navigations judged. register_own_scheme builds the web context that the
 * windows share; for a window, new_content_manager then supplies the bridge and attach_web_view
 * the settings and signals. The handlers get a raw Window::Impl or AppHandle::Impl pointer as
 * their data, so that object must stay alive as long as they can be called. They leave decisions
 * to functions such as judge_navigation and translate the result back into WebKit's terms.
 */
#include <libsoup/soup.h>

#include <memory>

#include "platform/bridge.h"
#include "platform/gtk/backend.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Own pages

void on_own_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<AppHandle::Impl*>(data);
  auto served = serve_own_request(app, webkit_uri_scheme_request_get_uri(request));
  // A request that cannot be served still has to be finished, or the page would go on waiting for
  // it.
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the body, so the stream can still be read after served has gone out of
  // scope.
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!served->csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
  // The response takes ownership of the headers, which is why they are not among the releases
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---------------------------------------------------------------------------
// Bridge

// Holds the engine's reply object; let go on the user-interface thread.
struct ScriptReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ScriptReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
  // Each instance gives back one reference to the reply and one to the context, so a copy would
  // release them twice.
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  ~ScriptReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

gboolean on_bridge_message(WebKitUserContentManager*,
                           JSCValue* value,
                           WebKitScriptMessageReply* reply,
                           gpointer data) {
  // The answer may come after this handler has returned, so both objects get a reference of their
  // own. Copies of the answer share it through the shared_ptr, and the last one to go releases it.
  auto held =
      std::make_shared<ScriptReply>(webkit_script_message_reply_ref(reply),
                                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  auto answer = [held](const std::string& text) {
    JSCValue* value = jsc_value_new_string(held->context, text.c_str());
    webkit_script_message_reply_return_value(held->reply, value);
    g_object_unref(value);
  };
  // A message that is not a string stays nullopt, so route_bridge_call can tell it from an empty
  // string.
  std::optional<std::string> message;
  if (jsc_value_is_string(value)) {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
    message.emplace(text ? text.get() : "");
  }
  route_bridge_call(*static_cast<Window::Impl*>(data), std::move(message), std::move(answer));
  // TRUE tells WebKit that the reply is handled here, even if it is sent later.
  return TRUE;
}

// ---------------------------------------------------------------------------
// Web view signals

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  // A new load clears the flag and a redirect sets it; the later events leave it alone, so it
  // still describes the load when that commits or fails.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED)
    w.load_redirected = event == WEBKIT_LOAD_REDIRECTED;
  if (event != WEBKIT_LOAD_COMMITTED)
    return;
  const char* uri = webkit_web_view_get_uri(view);
  page_committed(w, uri ? uri : "");
}

gboolean on_load_failed(WebKitWebView*,
                        WebKitLoadEvent,
                        const char* failing_uri,
                        GError* error,
                        gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  // A cancelled load, or one stopped by a policy decision such as the ignore in on_decide_policy,
  // is not reported as a failure.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  LoadFailure failure;
  failure.url = failing_uri ? failing_uri : "";
  failure.reason = load_failure_reason(error, left_web(w, failure.url));
  failure.detail = error && error->message ? error->message : "";
  load_failed(w, std::move(failure));
  // TRUE keeps WebKit from showing its own error page.
  return TRUE;
}

// A remote document holds none of the own pages' rights and may not take the
// window into the own origin; the platform's own loads and evaluations may.
gboolean on_decide_policy(WebKitWebView*,
                          WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  // Other decisions, such as those on a response, carry no navigation action and are left to
  // WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (judge_navigation(w, target ? target : "",
                           type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    case Navigation::Allow:
      return FALSE;
    // WebKit accepts a late verdict if the handler returns TRUE and the decision is kept alive, so
    // the callback gets a reference. It releases that right after use and so must run exactly
    // once: a second run would touch a reference already given up, and without a run the
    // navigation stays pending.
    case Navigation::Hold: {
      auto* held = WEBKIT_POLICY_DECISION(g_object_ref(decision));
      hold_navigation(*w.app, [held] {
        webkit_policy_decision_use(held);
        g_object_unref(held);
      });
      return TRUE;
    }
    case Navigation::Refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void register_own_scheme(AppHandle::Impl& app) {
  WebKitWebsiteDataManager* data = nullptr;
  // With a directory, site data is kept there and the cache in a folder below it: /data/app gives
  // /data/app/cache. Without one, site data stays in memory and is not kept for the next start.
  if (auto dir = site_data_dir(app)) {
    std::string base = dir->string();
    std::string cache = (*dir / "cache").string();
    data = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext*& web_context = gtk_backend(app).web_context;
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  std::string scheme(kOwnScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_own_request, &app,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitUserContentManager* new_content_manager(AppHandle::Impl& app, Window::Impl& window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // With the bridge off the manager comes back empty, so the page gets neither the scripts nor the
  // message handler. Either way the caller owns the returned reference.
  if (!app.context.config.global_bridge)
    return content;
  std::string world(kBridgeWorld);
  std::string handler(kBridgeHandler);
  std::string signal = "script-message-with-reply-received::" + handler;
  // Connected before the handler is registered, so no message can arrive without a listener.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         world.c_str());
  std::string isolated = isolated_world_script(app.channel);
  WebKitUserScript* inner = webkit_user_script_new_for_world(
      isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, inner);
  webkit_user_script_unref(inner);
  // Both scripts are given the same channel. The isolated one shares its world with the message
  // handler and runs only in the top frame; this one runs in the page's own world, in all frames.
  std::string page = main_world_script(app.context.bridge_script, app.channel);
  WebKitUserScript* outer =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, outer);
  webkit_user_script_unref(outer);
  return content;
}

void attach_web_view(Window::Impl& w) {
  // The view must already be stored in GtkParts, and open must have decided gl_compositing_off.
  WebKitWebView* view = gtk_parts(w).view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (gtk_backend(*w.app).gl_compositing_off)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &w);
}

LoadFailure::Reason load_failure_reason(const GError* error, bool left_web) {
  using Reason = LoadFailure::Reason;
  if (!error)
    return Reason::Other;
  // Name failures are tested before left_web, so a host that is not found reports NameNotResolved
  // even after a redirect away from the web. A refused connection gives BadRedirect with left_web
  // set and ConnectionFailed without it.
  if (error->domain == G_RESOLVER_ERROR ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND))
    return Reason::NameNotResolved;
  if (left_web)
    return Reason::BadRedirect;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
        return Reason::ConnectionFailed;
      default:
        return Reason::BadResponse;
    }
  }
  if (error->domain == SOUP_SESSION_ERROR)
    return Reason::BadResponse;
  return Reason::Other;
}

}  // namespace platform
