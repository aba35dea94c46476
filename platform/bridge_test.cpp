/*
 * Checks the bridge's text functions without a window or a web view: messages are given as
 * literals and answers compared as exact strings. The script test looks only at the filled-in text
 * and does not run it. The refusal tests use an empty Acl, which admits nothing here, so they also
 * fix the exact wording that pages see.
 */
#include "platform/bridge.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(BridgeCall, ParsesWhatTheIsolatedScriptSends) {
  auto call = parse_bridge_call(
      R"({"c":"guardar_modo","a":{"modo":"servidor"},"u":"app://localhost/modo.html"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "guardar_modo");
  EXPECT_EQ(call->args, Json({{"modo", "servidor"}}));
  EXPECT_EQ(call->page_url, "app://localhost/modo.html");

  // Null args must arrive as an empty object, not as null.
  auto no_args = parse_bridge_call(R"({"c":"x","a":null,"u":"app://localhost/"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, Json::object());
}

TEST(BridgeCall, RefusesMalformedMessages) {
  // In turn: empty text, not an object, cut off, command not a string, address missing, address
  // not a string.
  for (std::string_view bad :
       {"", "[]", "{", R"({"c":1,"u":"x"})", R"({"c":"x"})", R"({"c":"x","u":7})"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(parse_bridge_call(bad));
  }
  // Bad args get their own message with the command name, unlike the malformed messages above.
  auto array_args = parse_bridge_call(R"({"c":"x","a":[1],"u":"app://localhost/"})");
  ASSERT_FALSE(array_args);
  EXPECT_EQ(array_args.error(), "invalid args for command `x`: expected an object");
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
  // Compares with the live check first, then with the literal text, so a change of wording in the
  // check shows up in the second line alone.
  EXPECT_EQ(refusal_text("guardar_modo"),
            check_permission(Acl{}, CallSite{"guardar_modo", "main", "main", "http://x/"}).error());
  EXPECT_EQ(refusal_text("guardar_modo"), "Command guardar_modo not allowed by ACL");
  EXPECT_EQ(not_found_text("guardar_Modo"), "Command guardar_Modo not found");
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
