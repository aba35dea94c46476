#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "os/random.h"
#include "os/text.h"
#include "platform/bridge.h"
#include "platform/builtins.h"
#include "platform/gtk/backend.h"
#include "url/url.h"

namespace platform {
namespace {

constexpr std::string_view kWebsiteDataFolder = "webview";
constexpr std::string_view kUnknownHost = "unknown host in ";
constexpr std::string_view kNoAnswerSuffix = " gave no answer";
constexpr std::string_view kNotAString = "invalid bridge message";
constexpr auto kEvalPermit = std::chrono::seconds(2);

// Queued scripts meet a document that is still being parsed; they wait for its
// elements so that a status written before the first page is not lost.
constexpr std::string_view kDeferOpen = "(function(){var run=function(){\n";
constexpr std::string_view kDeferClose =
    "\n};if(document.readyState==='loading'){document.addEventListener('DOMContentLoaded',run,"
    "{once:true});}else{run();}})();";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool targets_own_scheme(std::string_view address) {
  std::size_t colon = address.find(':');
  return colon != std::string_view::npos && iequals(address.substr(0, colon), kOwnScheme);
}

// The own-origin addresses written in a script, serialized as the parser
// does, so they compare with what the navigation asks for.
std::vector<std::string> own_addresses_in(std::string_view script) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at + kOwnScheme.size() + 1 < script.size(); ++at) {
    if (script[at + kOwnScheme.size()] != ':' ||
        !iequals(script.substr(at, kOwnScheme.size()), kOwnScheme))
      continue;
    std::size_t end = script.find_first_of("'\"`) \t\r\n;", at);
    if (auto parsed = url::parse(script.substr(at, end - at));
        parsed && is_own_origin(parsed->href()))
      found.push_back(parsed->href());
  }
  return found;
}

// The address of a script that only replaces the location with an absolute
// web address written out in it as one string literal, as
// `window.location.replace("...")` does.
std::optional<std::string> replaced_web_location(std::string_view script) {
  constexpr std::string_view head = "window.location.replace(";
  constexpr std::string_view tail = ")";
  while (!script.empty() &&
         (script.back() == ';' || std::isspace(static_cast<unsigned char>(script.back()))))
    script.remove_suffix(1);
  if (!script.starts_with(head) || !script.ends_with(tail) ||
      script.size() < head.size() + tail.size() + 2)
    return std::nullopt;
  std::string_view literal = script.substr(head.size(), script.size() - head.size() - tail.size());
  std::string address;
  if (literal.front() == '"' && literal.back() == '"') {
    Json parsed = Json::parse(literal, nullptr, false);
    if (!parsed.is_string())
      return std::nullopt;
    address = parsed.get<std::string>();
  } else if (literal.front() == '\'' && literal.back() == '\'' &&
             literal.substr(1, literal.size() - 2).find_first_of("'\\") == std::string_view::npos) {
    address = literal.substr(1, literal.size() - 2);
  } else {
    return std::nullopt;
  }
  auto parsed = url::parse(address);
  if (!parsed || (parsed->protocol() != "http:" && parsed->protocol() != "https:"))
    return std::nullopt;
  return parsed->href();
}

void evaluate_now(Window::Impl& w, const std::string& script) {
  // A remote page must not be able to open the permit for itself, say by
  // emitting an event that the platform delivers through an evaluation.
  if (w.app->remote_calls_in_progress == 0) {
    auto targets = own_addresses_in(script);
    if (!targets.empty()) {
      w.own_navigation_permit = std::chrono::steady_clock::now() + kEvalPermit;
      w.own_navigation_targets = std::move(targets);
    }
  }
  webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Own pages

void on_own_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<AppHandle::Impl*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view rest = uri.substr(std::min(uri.size(), kOwnScheme.size() + 3));
  std::size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
  auto fail = [&](const std::string& why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!iequals(rest.substr(0, host_end), kOwnHost)) {
    fail(std::string(kUnknownHost) + os::utf8_lossy(uri));
    return;
  }
  auto served = serve_asset(app.context.assets, app.context.config.csp, rest.substr(host_end),
                            [] { return os::random_u64(); });
  if (!served) {
    fail(served.error());
    return;
  }
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!served->csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---------------------------------------------------------------------------
// Bridge

// One call's way back to its page. It answers once; a call that its handler
// drops unanswered still gets an error rather than hanging.
struct PendingReply {
  AppHandle::Impl* app;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string command;
  std::atomic<bool> done{false};

  static void finish(WebKitScriptMessageReply* reply,
                     JSCContext* context,
                     const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  ~PendingReply() {
    std::string late;
    if (!done)
      late = encode_reply(std::unexpected(os::utf8_lossy(command) + std::string(kNoAnswerSuffix)));
    auto cleanup = [reply = reply, context = context, late] {
      if (!late.empty())
        finish(reply, context, late);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (app->on_ui_thread())
      cleanup();
    else
      post_to_ui(cleanup);
  }
};

Responder make_responder(const std::shared_ptr<PendingReply>& pending) {
  return [pending](Result<Json> answer) {
    if (pending->done.exchange(true))
      return;
    std::string text = encode_reply(answer);
    if (pending->app->on_ui_thread()) {
      PendingReply::finish(pending->reply, pending->context, text);
    } else {
      post_to_ui([pending, text] { PendingReply::finish(pending->reply, pending->context, text); });
    }
  };
}

gboolean on_bridge_message(WebKitUserContentManager*,
                           JSCValue* value,
                           WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  AppHandle::Impl& app = *w.app;
  auto pending = std::make_shared<PendingReply>();
  pending->app = &app;
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Responder respond = make_responder(pending);

  if (!jsc_value_is_string(value)) {
    respond(std::unexpected(std::string(kNotAString)));
    return TRUE;
  }
  std::unique_ptr<char, decltype(&g_free)> message(jsc_value_to_string(value), g_free);
  auto call = parse_bridge_call(message ? std::string_view(message.get()) : std::string_view());
  if (!call) {
    respond(std::unexpected(call.error()));
    return TRUE;
  }
  pending->command = call->command;
  // Judged by the calling document's own address, and only while that document
  // is still the one the view shows.
  auto parsed_page = url::parse(call->page_url);
  const url::Url* page_address = parsed_page ? &*parsed_page : nullptr;
  const url::Url* committed = w.committed_address ? &*w.committed_address : nullptr;
  if (!w.alive || !has_committed_origin(page_address, committed)) {
    respond(std::unexpected(refusal_text(call->command)));
    return TRUE;
  }
  auto allowed = check_permission(
      app.context.acl, CallSite{call->command, w.label, w.label, call->page_url}, page_address);
  if (!allowed) {
    respond(std::unexpected(allowed.error()));
    return TRUE;
  }
  Result<Json> args = read_call_args(*call);
  message.reset();  // the text is read; the command may need the memory
  if (!args) {
    respond(std::unexpected(args.error()));
    return TRUE;
  }
  struct RemoteCallScope {
    AppHandle::Impl& app;
    bool remote;
    ~RemoteCallScope() {
      if (remote)
        --app.remote_calls_in_progress;
    }
  } scope{app, !is_own_origin(*page_address)};
  if (scope.remote)
    ++app.remote_calls_in_progress;
  AppHandle handle(app.shared_from_this());
  Window caller(w.shared_from_this());
  if (auto builtin = run_builtin(handle, caller, call->command, *args)) {
    respond(*std::move(builtin));
    return TRUE;
  }
  Invoke invoke{call->command, *std::move(args), caller, std::move(call->page_url), handle};
  if (!app.handler || !app.handler(invoke, respond))
    respond(std::unexpected(not_found_text(call->command)));
  return TRUE;
}

// ---------------------------------------------------------------------------
// Web view signals

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED)
    w.load_redirected = event == WEBKIT_LOAD_REDIRECTED;
  if (event != WEBKIT_LOAD_COMMITTED)
    return;
  const char* uri = webkit_web_view_get_uri(view);
  w.committed_uri = uri ? uri : "";
  w.committed_address.reset();
  if (auto parsed = url::parse(w.committed_uri))
    w.committed_address = *std::move(parsed);
  drop_window_listeners(process_listeners(), w.label);
  // A permit belongs to the document it was given for.
  w.own_navigation_permit = {};
  w.own_navigation_targets.reset();
  if (w.committed_once)
    return;
  w.committed_once = true;
  std::vector<std::string> queued = std::move(w.queued_scripts);
  w.queued_scripts.clear();
  for (const std::string& script : queued)
    evaluate_now(w, std::string(kDeferOpen) + script + std::string(kDeferClose));
}

bool is_web_address(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos)
    return false;
  std::string_view scheme = address.substr(0, colon);
  return iequals(scheme, "http") || iequals(scheme, "https");
}

// Reported to the listeners in place of the engine's own error page.
gboolean on_load_failed(WebKitWebView*,
                        WebKitLoadEvent,
                        const char* failing_uri,
                        GError* error,
                        gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  const std::string failing = failing_uri ? failing_uri : "";
  WindowEvent event{WindowEvent::Kind::LoadFailed};
  event.load_failure.reason =
      load_failure_reason(error, w.load_redirected && !is_web_address(failing));
  event.load_failure.url = os::utf8_lossy(failing);
  event.load_failure.detail = os::utf8_lossy(error && error->message ? error->message : "");
  std::vector<WindowEventListener> listeners = w.app->listeners;
  for (const auto& listener : listeners)
    listener(Window(w.shared_from_this()), event);
  return TRUE;
}

// A remote document holds none of the own pages' rights and may not take the
// window into the own origin; the platform's own loads and evaluations may.
gboolean on_decide_policy(WebKitWebView*,
                          WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!target || !targets_own_scheme(target))
    return type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
           hold_navigation(*w.app, decision);
  if (is_own_origin(w.committed_uri))
    return FALSE;
  auto now = std::chrono::steady_clock::now();
  if (now < w.own_navigation_permit) {
    bool named = !w.own_navigation_targets;
    if (!named) {
      auto asked = url::parse(target);
      const auto& names = *w.own_navigation_targets;
      named = asked && std::find(names.begin(), names.end(), asked->href()) != names.end();
    }
    if (named) {
      // Named addresses stay open until the next commit: the same request may
      // come more than once (a page asking for it too must not use it up).
      if (!w.own_navigation_targets)
        w.own_navigation_permit = {};
      return FALSE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void register_own_scheme(AppHandle::Impl& app) {
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = AppHandle(app.shared_from_this()).app_data_dir(); dir) {
    std::string base = (*dir / kWebsiteDataFolder).string();
    std::string cache = (*dir / kWebsiteDataFolder / "cache").string();
    data = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  app.web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  std::string scheme(kOwnScheme);
  webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), on_own_request, &app,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitUserContentManager* new_content_manager(AppHandle::Impl& app, Window::Impl& window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!app.context.config.global_bridge)
    return content;
  std::string world(kBridgeWorld);
  std::string handler(kBridgeHandler);
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         world.c_str());
  std::string isolated = isolated_world_script(app.channel);
  WebKitUserScript* inner = webkit_user_script_new_for_world(
      isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, inner);
  webkit_user_script_unref(inner);
  std::string page = main_world_script(app.context.bridge_script, app.channel);
  WebKitUserScript* outer =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, outer);
  webkit_user_script_unref(outer);
  return content;
}

void attach_web_view(Window::Impl& w) {
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (w.app->gl_compositing_off)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
}

LoadFailure::Reason load_failure_reason(const GError* error, bool left_web) {
  using Reason = LoadFailure::Reason;
  if (!error)
    return Reason::Other;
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

void eval_on_ui(Window::Impl& w, std::string script) {
  if (!w.alive || !w.view)
    return;
  if (!w.committed_once) {
    // Leaving a first page that nobody has seen yet costs a whole second
    // navigation; with nothing queued for it to show, go to the target now.
    if (w.queued_scripts.empty()) {
      if (auto target = replaced_web_location(script)) {
        webkit_web_view_load_uri(w.view, target->c_str());
        return;
      }
    }
    w.queued_scripts.push_back(std::move(script));
    return;
  }
  evaluate_now(w, script);
}

}  // namespace platform
