// The command bridge's pure parts: the page scripts, the message a page sends,
// the address a call is judged by, and the answer it gets back.
//
// A page reaches the platform only through two user scripts. The main-world
// script (bridge_script() in platform.h) defines window.nativeBridge in every
// frame but talks only from the top frame, through DOM events whose names carry
// a per-process channel token. The isolated-world script, injected into the top
// frame alone, is the only code that can reach the message handler; it forwards
// each call together with the address its document was committed at (its
// location.href before any page script ran).
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "url/url.h"

namespace platform {

// Script world and message handler name; the handler exists in that world only.
inline constexpr std::string_view kBridgeWorld = "nativebridge";
inline constexpr std::string_view kBridgeHandler = "nativeBridge";

// The main-world script with its channel token and refusal wording filled in.
std::string main_world_script(std::string_view script_template, std::string_view channel);
// The isolated-world script for the same channel.
std::string isolated_world_script(std::string_view channel);
// A fresh channel token: 32 hexadecimal digits from the system random source.
std::string new_channel_token();

struct BridgeCall {
  std::string command;
  std::string page_url;
  // The arguments as the page wrote them (JSON), not read yet: a view into
  // the message.
  std::string_view args_text;
};
// Splits what the isolated-world script posted: the document's committed
// address, a line feed, the command's name as a JSON string, a line feed and
// the arguments as JSON. A message over kMaxCallBytes is answered with the
// limit's error before anything of it is read but the name.
Result<BridgeCall> parse_bridge_call(std::string_view message);
// Reads the call's arguments, once: an object (none reads as an empty one)
// nested no deeper than kMaxArgumentDepth.
Result<Json> read_call_args(const BridgeCall& call);

// The address a call is judged by: the calling document's committed address, accepted
// only while it has the origin of the document that the view last committed; a
// call from a document that has since been replaced by another origin is refused.
Result<std::string> judge_call_address(std::string_view sent_url, std::string_view committed_uri);
// The same judgement on addresses parsed already (nullptr: not a URL).
bool has_committed_origin(const url::Url* sent, const url::Url* committed);

// The check's refusal text for `command`, as pages see it.
std::string refusal_text(std::string_view command);
// "Command X not found".
std::string not_found_text(std::string_view command);

// The answer as the isolated-world script expects it: {"ok":true,"value":...}
// or {"ok":false,"error":"..."}, invalid UTF-8 replaced.
std::string encode_reply(const Result<Json>& answer);

}  // namespace platform
