#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "os/random.h"
#include "os/text.h"
#include "platform/backend.h"
#include "platform/bridge.h"
#include "platform/builtins.h"
#include "url/url.h"

namespace platform {
namespace {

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

bool has_scheme(std::string_view address, std::string_view scheme) {
  std::size_t colon = address.find(':');
  return colon != std::string_view::npos && os::ascii_iequals(address.substr(0, colon), scheme);
}

// The own-origin addresses written in a script, serialized as the parser
// does, so they compare with what the navigation asks for.
std::vector<std::string> own_addresses_in(std::string_view script) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at + kOwnScheme.size() + 1 < script.size(); ++at) {
    if (script[at + kOwnScheme.size()] != ':' ||
        !os::ascii_iequals(script.substr(at, kOwnScheme.size()), kOwnScheme))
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
  w.app->backend->evaluate(w, script);
}

// One call's way back to its page. It answers once; a call that its handler
// drops unanswered still gets an error rather than hanging.
struct PendingReply {
  AppHandle::Impl* app;
  std::function<void(const std::string&)> reply;
  std::string command;
  std::atomic<bool> done{false};

  ~PendingReply() {
    std::string late;
    if (!done)
      late = encode_reply(std::unexpected(os::utf8_lossy(command) + std::string(kNoAnswerSuffix)));
    auto cleanup = [reply = std::move(reply), late]() mutable {
      if (!late.empty())
        reply(late);
      reply = nullptr;
    };
    if (app->on_ui_thread())
      cleanup();
    else
      post_to_ui(std::move(cleanup));
  }
};

Responder make_responder(const std::shared_ptr<PendingReply>& pending) {
  return [pending](Result<Json> answer) {
    if (pending->done.exchange(true))
      return;
    std::string text = encode_reply(answer);
    if (pending->app->on_ui_thread()) {
      pending->reply(text);
    } else {
      post_to_ui([pending, text] { pending->reply(text); });
    }
  };
}

}  // namespace

Result<ServedAsset> serve_own_request(const AppHandle::Impl& app, std::string_view uri) {
  std::string_view rest = uri.substr(std::min(uri.size(), kOwnScheme.size() + 3));
  std::size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
  if (!os::ascii_iequals(rest.substr(0, host_end), kOwnHost))
    return std::unexpected(std::string(kUnknownHost) + os::utf8_lossy(uri));
  return serve_asset(app.context.assets, app.context.config.csp, rest.substr(host_end),
                     [] { return os::random_u64(); });
}

void route_bridge_call(Window::Impl& w,
                       std::optional<std::string> message,
                       std::function<void(const std::string&)> reply) {
  AppHandle::Impl& app = *w.app;
  auto pending = std::make_shared<PendingReply>();
  pending->app = &app;
  pending->reply = std::move(reply);
  Responder respond = make_responder(pending);

  if (!message) {
    respond(std::unexpected(std::string(kNotAString)));
    return;
  }
  auto call = parse_bridge_call(*message);
  if (!call) {
    respond(std::unexpected(call.error()));
    return;
  }
  pending->command = call->command;
  // Judged by the calling document's own address, and only while that document
  // is still the one the view shows.
  auto parsed_page = url::parse(call->page_url);
  const url::Url* page_address = parsed_page ? &*parsed_page : nullptr;
  const url::Url* committed = w.committed_address ? &*w.committed_address : nullptr;
  if (!w.alive || !has_committed_origin(page_address, committed)) {
    respond(std::unexpected(refusal_text(call->command)));
    return;
  }
  auto allowed = check_permission(
      app.context.acl, CallSite{call->command, w.label, w.label, call->page_url}, page_address);
  if (!allowed) {
    respond(std::unexpected(allowed.error()));
    return;
  }
  Result<Json> args = read_call_args(*call);
  message.reset();  // the text is read; the command may need the memory
  if (!args) {
    respond(std::unexpected(args.error()));
    return;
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
    return;
  }
  Invoke invoke{call->command, *std::move(args), caller, std::move(call->page_url), handle};
  if (!app.handler || !app.handler(invoke, respond))
    respond(std::unexpected(not_found_text(call->command)));
}

void page_committed(Window::Impl& w, std::string_view address) {
  w.committed_uri = address;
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

bool left_web(const Window::Impl& w, std::string_view failing) {
  return w.load_redirected && !has_scheme(failing, "http") && !has_scheme(failing, "https");
}

// Reported to the listeners in place of the engine's own error page.
void load_failed(Window::Impl& w, LoadFailure failure) {
  WindowEvent event{WindowEvent::Kind::LoadFailed};
  failure.url = os::utf8_lossy(failure.url);
  failure.detail = os::utf8_lossy(failure.detail);
  event.load_failure = std::move(failure);
  std::vector<WindowEventListener> listeners = w.app->listeners;
  for (const auto& listener : listeners)
    listener(Window(w.shared_from_this()), event);
}

// A remote document holds none of the own pages' rights and may not take the
// window into the own origin; the platform's own loads and evaluations may.
Navigation judge_navigation(Window::Impl& w, std::string_view target, bool new_window) {
  if (!has_scheme(target, kOwnScheme))
    return !new_window && w.app->clearing_site_data ? Navigation::Hold : Navigation::Allow;
  if (is_own_origin(w.committed_uri))
    return Navigation::Allow;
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
      return Navigation::Allow;
    }
  }
  return Navigation::Refuse;
}

void eval_on_ui(Window::Impl& w, std::string script) {
  if (!w.alive || !w.native)
    return;
  if (!w.committed_once) {
    // Leaving a first page that nobody has seen yet costs a whole second
    // navigation; with nothing queued for it to show, go to the target now.
    if (w.queued_scripts.empty()) {
      if (auto target = replaced_web_location(script)) {
        w.app->backend->load(w, *target);
        return;
      }
    }
    w.queued_scripts.push_back(std::move(script));
    return;
  }
  evaluate_now(w, script);
}

}  // namespace platform
