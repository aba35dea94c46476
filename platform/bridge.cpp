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
constexpr std::string_view kCallLimitToken = "__NATIVE_BRIDGE_CALL_LIMIT__";
constexpr std::string_view kNotAnObject = "expected an object";
// Longer name lines are quoted as they stand rather than read.
constexpr std::size_t kMaxNameLineBytes = 4096;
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
        var argsText = stringify(args === undefined ? null : args);
        text = id + '\n' + stringify(name) + '\n' + (argsText === undefined ? 'null' : argsText);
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
  var limit = __NATIVE_BRIDGE_CALL_LIMIT__;
  document.addEventListener('nativebridge-call-' + channel, function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    if (cut < 1 || cut > 16) return;
    var id = Number(detail.slice(0, cut));
    if (!(id >= 1 && id % 1 === 0)) return;
    function answer(replyText) {
      document.dispatchEvent(new CustomEvent('nativebridge-reply-' + channel, {
        detail: '{"id":' + JSON.stringify(id) + ',"reply":' + replyText + '}'
      }));
    }
    // The page's text goes on unread: the platform reads it once. Past the
    // limit only its start goes, enough for the answer to name the command.
    var message = committed + '\n' + detail.slice(cut + 1);
    if (message.length > limit) message = message.slice(0, limit + 1);
    handler.postMessage(message)
      .then(function (reply) {
        answer(typeof reply === 'string' ? reply : '{"ok":false,"error":"no answer"}');
      }, function (error) {
        answer(JSON.stringify({ ok: false, error: String(error && error.message ? error.message : error) }));
      });
  });
})();
)JS";

// Continues after the inserted text, so a replacement that contains the token is not expanded
// again. The token must not be empty: an empty one matches at every position and the loop would
// not end.
void replace_all(std::string& text, std::string_view token, std::string_view with) {
  for (std::size_t pos = 0; (pos = text.find(token, pos)) != std::string::npos; pos += with.size())
    text.replace(pos, token.size(), with);
}

std::string json_literal(std::string_view text) {
  return os::json_quote(os::utf8_lossy(text));
}

const std::string kTooLarge = "larger than " + std::to_string(kMaxCallBytes >> 20) + " MiB";
const std::string kTooDeep = "nested deeper than " + std::to_string(kMaxArgumentDepth) + " levels";

std::string invalid_call_text(std::string_view command, std::string_view reason) {
  return "invalid args for command `" + quoted_value(os::utf8_lossy(command)) +
         "`: " + std::string(reason);
}

// The check's refusal text cut around the command name, such as "Command " and " not allowed by
// ACL".
struct RefusalWording {
  std::string prefix;
  std::string suffix;
};

// The check owns the refusal wording; frames and stale documents get the same words.
const RefusalWording& refusal_wording() {
  // Initialised on the first call, once even with several threads, so the reference stays valid
  // for the rest of the process.
  static const RefusalWording wording = [] {
    // Takes the place of a command name. It must not occur in the wording itself, since the text
    // is cut at its first occurrence.
    constexpr std::string_view kMarker = "refusal-marker-e1b7";
    auto refused = check_permission(Acl{}, CallSite{kMarker, "", "", "http://refused.invalid/"});
    // If the check admits the call, both parts stay empty and refusal_text gives the bare command
    // name.
    RefusalWording w;
    if (refused)
      return w;  // admitted: nothing to learn
    const std::string& text = refused.error();
    // Without the marker in the text, the whole of it becomes the prefix and the command name
    // lands after it.
    std::size_t at = text.find(kMarker);
    if (at == std::string::npos)
      return RefusalWording{text, ""};
    w.prefix = text.substr(0, at);
    w.suffix = text.substr(at + kMarker.size());
    return w;
  }();
  return wording;
}

// What two addresses must share to count as the same site; the path is left out. Equality compares
// all four fields.
struct Origin {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string opaque;  // the address without fragment when there is no host
  bool operator==(const Origin&) const = default;
};

Origin origin_of(const url::Url& address) {
  Origin o{address.scheme(), address.host(), address.port(), {}};
  if (!o.host) {
    const std::string& href = address.href();
    o.opaque = href.substr(0, href.find('#'));
  }
  return o;
}

}  // namespace

// The template still holds its three tokens; main_world_script must fill them before a page can
// run it.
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
  replace_all(out, kCallLimitToken, std::to_string(kMaxCallBytes));
  return out;
}

std::string new_channel_token() {
  std::array<std::uint8_t, 16> bytes{};
  // 16 bytes at two digits each give the 32 digits.
  os::random_bytes(bytes);
  std::string out;
  // Two digits and the terminating zero. The %02x keeps a leading zero, so byte 10 gives "0a" and
  // the length never varies.
  char hex[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

Result<BridgeCall> parse_bridge_call(std::string_view message) {
  auto bad = [] { return std::unexpected(std::string(kBadMessage)); };
  std::size_t url_end = message.find('\n');
  if (url_end == std::string_view::npos)
    return bad();
  std::size_t name_end = message.find('\n', url_end + 1);
  std::string_view name_line = message.substr(url_end + 1, name_end - (url_end + 1));
  // Checked before anything of it is read.
  if (message.size() > kMaxCallBytes) {
    std::string name(name_line);
    if (name_line.size() <= kMaxNameLineBytes) {
      if (Json j = Json::parse(name_line, nullptr, false); j.is_string())
        name = j.get<std::string>();
    }
    return std::unexpected(invalid_call_text(name, kTooLarge));
  }
  if (name_end == std::string_view::npos)
    return bad();
  Json name = Json::parse(name_line, nullptr, false);
  if (!name.is_string())
    return bad();
  return BridgeCall{name.get<std::string>(), std::string(message.substr(0, url_end)),
                    message.substr(name_end + 1)};
}

namespace {

// nlohmann's own DOM builder, stopped at the first level past the limit, so no
// value deeper than that is ever built (or copied, or freed).
class BoundedDom {
 public:
  explicit BoundedDom(Json& root) : dom_(root, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool end_object() { return --depth_, dom_.end_object(); }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() { return --depth_, dom_.end_array(); }
  bool key(Json::string_t& k) { return dom_.key(k); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool open() {
    if (++depth_ <= kMaxArgumentDepth)
      return true;
    too_deep_ = true;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<Json> read_call_args(const BridgeCall& call) {
  Json args;
  BoundedDom dom(args);
  bool ok = Json::sax_parse(call.args_text, &dom, nlohmann::detail::input_format_t::json, true);
  if (dom.too_deep())
    return std::unexpected(invalid_call_text(call.command, kTooDeep));
  if (!ok)
    return std::unexpected(std::string(kBadMessage));
  if (args.is_null())
    return Json::object();
  if (!args.is_object())
    return std::unexpected(invalid_call_text(call.command, kNotAnObject));
  return args;
}

Result<std::string> judge_call_address(std::string_view sent_url, std::string_view committed_uri) {
  auto sent = url::parse(sent_url);
  auto committed = url::parse(committed_uri);
  if (!has_committed_origin(sent ? &*sent : nullptr, committed ? &*committed : nullptr))
    return std::unexpected(std::string(kStaleDocument));
  return std::string(sent_url);
}

bool has_committed_origin(const url::Url* sent, const url::Url* committed) {
  return sent && committed && origin_of(*sent) == origin_of(*committed);
}

std::string refusal_text(std::string_view command) {
  const RefusalWording& w = refusal_wording();
  return w.prefix + quoted_value(command) + w.suffix;
}

std::string not_found_text(std::string_view command) {
  return std::string(kNotFoundPrefix) + quoted_value(command) + std::string(kNotFoundSuffix);
}

std::string invalid_args_text(std::string_view command,
                              std::string_view key,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return invalid_args_text(
      command, key,
      "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string quoted_value(std::string_view value) {
  return os::cut_text(value, kMaxQuotedBytes);
}

std::string encode_reply(const Result<Json>& answer) {
  if (answer)
    return "{\"ok\":true,\"value\":" + os::json_dump(*answer) + "}";
  return "{\"ok\":false,\"error\":" + os::json_quote(answer.error()) + "}";
}

}  // namespace platform
