#include "platform/bridge.h"

#include <array>
#include <cstdio>

#include "os/random.h"
#include "os/text.h"
#include "url/url.h"

namespace platform {
namespace {

constexpr std::string_view kNotFoundPrefix = "Command ";
constexpr std::string_view kNotFoundSuffix = " not found";
constexpr std::string_view kChannelToken = "__NATIVE_BRIDGE_CHANNEL__";
constexpr std::string_view kRefusalPrefixToken = "__NATIVE_BRIDGE_REFUSAL_PREFIX__";
constexpr std::string_view kRefusalSuffixToken = "__NATIVE_BRIDGE_REFUSAL_SUFFIX__";
constexpr std::string_view kBadMessage = "invalid bridge message";
constexpr std::string_view kStaleDocument = "the calling document is no longer shown";

// Runs in the page's own world, in every frame. Only the top frame's calls go
// anywhere: the isolated-world listener exists there alone, so a frame's call
// is refused here and could not reach the platform in any case.
constexpr std::string_view kMainWorldScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'nativeBridge')) return;
  var channel = '__NATIVE_BRIDGE_CHANNEL__';
  var refusalPrefix = __NATIVE_BRIDGE_REFUSAL_PREFIX__;
  var refusalSuffix = __NATIVE_BRIDGE_REFUSAL_SUFFIX__;
  var isTop = window === window.top;
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var pending = new Map();
  var nextId = 1;
  if (isTop) {
    doc.addEventListener('nativebridge-reply-' + channel, function (event) {
      if (typeof event.detail !== 'string') return;
      var message;
      try { message = parse(event.detail); } catch (e) { return; }
      var entry = pending.get(message.id);
      if (!entry) return;
      pending.delete(message.id);
      var reply = message.reply || {};
      if (reply.ok === true) entry.resolve(reply.value);
      else entry.reject(typeof reply.error === 'string' ? reply.error : String(reply.error));
    });
  }
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var name = String(command);
      if (!isTop) { reject(refusalPrefix + name + refusalSuffix); return; }
      var id = nextId++;
      var text;
      try {
        text = stringify({ id: id, command: name, args: args === undefined ? null : args });
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(doc, new Custom('nativebridge-call-' + channel, { detail: text }));
    });
  }
  Object.defineProperty(window, 'nativeBridge', {
    value: Object.freeze({ invoke: invoke }),
    enumerable: true
  });
})();
)JS";

// Runs in the platform's isolated world, top frame only. The page cannot touch
// this world's objects. It runs before the page's scripts, so the address it
// keeps is the one the document was committed at, whatever history.pushState
// makes the page show later.
constexpr std::string_view kIsolatedWorldScript = R"JS((function () {
  'use strict';
  var handler = window.webkit.messageHandlers.nativeBridge;
  var committed = location.href;
  var channel = '__NATIVE_BRIDGE_CHANNEL__';
  document.addEventListener('nativebridge-call-' + channel, function (event) {
    if (typeof event.detail !== 'string') return;
    var call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (typeof call !== 'object' || call === null || typeof call.id !== 'number') return;
    var id = call.id;
    function answer(replyText) {
      document.dispatchEvent(new CustomEvent('nativebridge-reply-' + channel, {
        detail: '{"id":' + JSON.stringify(id) + ',"reply":' + replyText + '}'
      }));
    }
    handler.postMessage(JSON.stringify({ c: call.command, a: call.args, u: committed }))
      .then(function (reply) {
        answer(typeof reply === 'string' ? reply : '{"ok":false,"error":"no answer"}');
      }, function (error) {
        answer(JSON.stringify({ ok: false, error: String(error && error.message ? error.message : error) }));
      });
  });
})();
)JS";

void replace_all(std::string& text, std::string_view token, std::string_view with) {
  for (std::size_t pos = 0; (pos = text.find(token, pos)) != std::string::npos; pos += with.size())
    text.replace(pos, token.size(), with);
}

std::string json_literal(std::string_view text) {
  return Json(os::utf8_lossy(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct RefusalWording {
  std::string prefix;
  std::string suffix;
};

// The check owns the refusal wording; frames and stale documents get the same words.
const RefusalWording& refusal_wording() {
  static const RefusalWording wording = [] {
    constexpr std::string_view kMarker = "refusal-marker-e1b7";
    auto refused = check_permission(Acl{}, CallSite{kMarker, "", "", "http://refused.invalid/"});
    RefusalWording w;
    if (refused)
      return w;  // admitted: nothing to learn
    const std::string& text = refused.error();
    std::size_t at = text.find(kMarker);
    if (at == std::string::npos)
      return RefusalWording{text, ""};
    w.prefix = text.substr(0, at);
    w.suffix = text.substr(at + kMarker.size());
    return w;
  }();
  return wording;
}

struct Origin {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string opaque;  // the address without fragment when there is no host
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed)
    return std::nullopt;
  Origin o{parsed->scheme(), parsed->host(), parsed->port(), {}};
  if (!o.host) {
    std::string href = parsed->href();
    o.opaque = href.substr(0, href.find('#'));
  }
  return o;
}

}  // namespace

std::string_view bridge_script() {
  return kMainWorldScript;
}

std::string main_world_script(std::string_view script_template, std::string_view channel) {
  std::string out(script_template);
  replace_all(out, kChannelToken, channel);
  replace_all(out, kRefusalPrefixToken, json_literal(refusal_wording().prefix));
  replace_all(out, kRefusalSuffixToken, json_literal(refusal_wording().suffix));
  return out;
}

std::string isolated_world_script(std::string_view channel) {
  std::string out(kIsolatedWorldScript);
  replace_all(out, kChannelToken, channel);
  return out;
}

std::string new_channel_token() {
  std::array<std::uint8_t, 16> bytes{};
  os::random_bytes(bytes);
  std::string out;
  char hex[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

Result<BridgeCall> parse_bridge_call(std::string_view message) {
  Json j = Json::parse(message, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return std::unexpected(std::string(kBadMessage));
  auto command = j.find("c");
  auto url = j.find("u");
  if (command == j.end() || !command->is_string() || url == j.end() || !url->is_string())
    return std::unexpected(std::string(kBadMessage));
  BridgeCall call{command->get<std::string>(), Json::object(), url->get<std::string>()};
  if (auto args = j.find("a"); args != j.end() && !args->is_null()) {
    if (!args->is_object())
      return std::unexpected("invalid args for command `" + os::utf8_lossy(call.command) +
                             "`: expected an object");
    call.args = *args;
  }
  return call;
}

Result<std::string> judge_call_address(std::string_view sent_url, std::string_view committed_uri) {
  std::optional<Origin> sent = origin_of(sent_url);
  std::optional<Origin> committed = origin_of(committed_uri);
  if (!sent || !committed || !(*sent == *committed))
    return std::unexpected(std::string(kStaleDocument));
  return std::string(sent_url);
}

std::string refusal_text(std::string_view command) {
  const RefusalWording& w = refusal_wording();
  return w.prefix + std::string(command) + w.suffix;
}

std::string not_found_text(std::string_view command) {
  return std::string(kNotFoundPrefix) + std::string(command) + std::string(kNotFoundSuffix);
}

std::string encode_reply(const Result<Json>& answer) {
  auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  if (answer)
    return "{\"ok\":true,\"value\":" + dump(*answer) + "}";
  return "{\"ok\":false,\"error\":" + dump(Json(answer.error())) + "}";
}

}  // namespace platform
