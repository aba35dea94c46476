#include "platform/bridge.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// What the isolated-world script posts: address, name as JSON, arguments.
std::string message(std::string_view url, std::string_view name_json, std::string_view args) {
  return std::string(url) + "\n" + std::string(name_json) + "\n" + std::string(args);
}

Result<Json> read(const std::string& text) {
  auto call = parse_bridge_call(text);
  if (!call)
    return std::unexpected(call.error());
  return read_call_args(*call);
}

TEST(BridgeCall, ParsesWhatTheIsolatedScriptSends) {
  std::string text =
      message("app://localhost/modo.html", R"("guardar_modo")", R"({"modo":"servidor"})");
  auto call = parse_bridge_call(text);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "guardar_modo");
  EXPECT_EQ(call->page_url, "app://localhost/modo.html");
  EXPECT_EQ(read_call_args(*call), Json({{"modo", "servidor"}}));
  // A line feed inside the arguments' text is white space, nothing more.
  EXPECT_EQ(read(message("app://localhost/", R"("x")", "{\"a\":\n1}")), Json({{"a", 1}}));
  EXPECT_EQ(read(message("app://localhost/", R"("x")", "null")), Json::object());
}

TEST(BridgeCall, RefusesMalformedMessages) {
  for (std::string bad :
       {std::string(""), std::string("app://localhost/"), message("app://localhost/", "x", "{}"),
        message("app://localhost/", "7", "{}"), message("app://localhost/", R"("x")", "{"),
        message("app://localhost/", R"("x")", "{} {}")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read(bad), Result<Json>(std::unexpected(std::string("invalid bridge message"))));
  }
  EXPECT_EQ(read(message("app://localhost/", R"("x")", "[1]")).error(),
            "invalid args for command `x`: expected an object");
}

TEST(BridgeCall, BoundsWhatAPageSends) {
  const std::string url = "http://127.0.0.1:3000/";
  auto nested = [](std::size_t levels) {
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read(message(url, R"("x")", nested(kMaxArgumentDepth))));
  for (std::size_t levels : {kMaxArgumentDepth + 1, std::size_t{45600}}) {
    EXPECT_EQ(read(message(url, R"("x")", nested(levels))).error(),
              "invalid args for command `x`: nested deeper than 128 levels");
  }
  // Over the size limit nothing is read, so text that is no JSON at all
  // gets the same answer; a cut message too (the script sends only its start).
  const std::string fits = message(url, R"("x")", "{\"s\":\"\"}");
  std::string full =
      message(url, R"("x")", "{\"s\":\"" + std::string(kMaxCallBytes - fits.size(), 'a') + "\"}");
  ASSERT_EQ(full.size(), kMaxCallBytes);
  EXPECT_TRUE(read(full));
  for (const std::string& over :
       {full + " ", message(url, R"("x")", std::string(kMaxCallBytes, '{'))}) {
    EXPECT_EQ(read(over).error(), "invalid args for command `x`: larger than 8 MiB");
  }
  std::string long_name(kMaxCallBytes, 'n');
  EXPECT_EQ(read(url + "\n\"" + long_name).error(), "invalid args for command `\"" +
                                                        std::string(kMaxQuotedBytes - 1, 'n') +
                                                        "…`: larger than 8 MiB");
}

TEST(BridgeCall, JudgedByTheCallingDocumentWhileItsOriginIsShown) {
  struct Case {
    std::string_view sent;
    std::string_view committed;
    bool accepted;
  };
  // The accepted pairs differ in path, fragment or a spelled-out default port. The refused ones
  // differ in scheme, host or port, or have a side that does not parse.
  const Case cases[] = {
      {"app://localhost/modo.html", "app://localhost/index.html", true},
      {"http://127.0.0.1:3000/pos/x", "http://127.0.0.1:3000/", true},
      {"http://127.0.0.1:3000/a#f", "http://127.0.0.1:3000/a", true},
      {"http://localhost/", "http://localhost:80/", true},
      // The caller's document was replaced by another origin: refused.
      {"app://localhost/modo.html", "http://192.168.1.20:3000/", false},
      {"http://192.168.1.20:3000/", "app://localhost/index.html", false},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3001/", false},
      {"https://a.example/", "http://a.example/", false},
      {"app://localhost/", "", false},
      {"not a url", "app://localhost/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sent) + " / " + std::string(c.committed));
    auto judged = judge_call_address(c.sent, c.committed);
    EXPECT_EQ(judged.has_value(), c.accepted);
    if (judged) {
      // The caller's full address comes back, path and fragment included, not the committed one.
      EXPECT_EQ(*judged, c.sent);
    }
  }
}

TEST(BridgeReply, EncodesValuesAndErrors) {
  EXPECT_EQ(encode_reply(Json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(encode_reply(Json(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(encode_reply(std::unexpected(std::string("No se pudo \"x\""))),
            R"({"ok":false,"error":"No se pudo \"x\""})");
  // Bytes that are not UTF-8 cannot end the program.
  EXPECT_EQ(encode_reply(std::unexpected(std::string("a\xff"))),
            "{\"ok\":false,\"error\":\"a\xef\xbf\xbd\"}");
  // A lone lead byte at the end of a value is replaced too, so both branches of encode_reply are
  // covered.
  EXPECT_EQ(encode_reply(Json(std::string("b\xc3"))), "{\"ok\":true,\"value\":\"b\xef\xbf\xbd\"}");
}

TEST(BridgeTexts, RefusalIsTheChecksAndNotFoundIsExact) {
  EXPECT_EQ(refusal_text("guardar_modo"),
            check_permission(Acl{}, CallSite{"guardar_modo", "main", "main", "http://x/"}).error());
  EXPECT_EQ(refusal_text("guardar_modo"), "Command guardar_modo not allowed by ACL");
  EXPECT_EQ(not_found_text("guardar_Modo"), "Command guardar_Modo not found");
  // A name that a page made long is quoted cut.
  const std::string long_name(1000, 'n');
  const std::string cut = std::string(kMaxQuotedBytes, 'n') + "…";
  EXPECT_EQ(refusal_text(long_name), "Command " + cut + " not allowed by ACL");
  EXPECT_EQ(refusal_text(long_name),
            check_permission(Acl{}, CallSite{long_name, "main", "main", "http://x/"}).error());
  EXPECT_EQ(not_found_text(long_name), "Command " + cut + " not found");
}

TEST(BridgeScripts, FillInTheChannelAndWording) {
  std::string channel = new_channel_token();
  EXPECT_EQ(channel.size(), 32u);
  // Two tokens in a row must differ; a constant would pass the length check.
  EXPECT_NE(channel, new_channel_token());
  std::string page = main_world_script(bridge_script(), channel);
  std::string inner = isolated_world_script(channel);
  for (const std::string& s : {page, inner}) {
    // No token may be left over: an unfilled wording token would be an undefined name in the page.
    EXPECT_EQ(s.find("__NATIVE_BRIDGE"), std::string::npos);
    EXPECT_NE(s.find(channel), std::string::npos);
  }
  // The quotes are part of the search, which proves the wording went in as string literals.
  EXPECT_NE(page.find("\"Command \""), std::string::npos);
  EXPECT_NE(page.find("\" not allowed by ACL\""), std::string::npos);
  // The page's script must not mention the message handler, which belongs to the isolated world.
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos);
}

}  // namespace
}  // namespace platform
