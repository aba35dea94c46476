#include "platform/acl.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(AclTest, OwnOriginIsExactlySchemeHostAndPort) {
  // The rows vary one part at a time: port, host suffix or prefix, scheme. "%68" is an escaped
  // "h", but hosts of non-special schemes are not percent-decoded, so it differs from "localhost".
  // "app:localhost/index.html" has no "//" and hence no host, and the empty string is no URL at
  // all.
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost/modo.html?x=1#y", true},
      {"app://localhost:1/index.html", false},
      {"app://localhost.evil/index.html", false},
      {"app://localhostx/index.html", false},
      {"app://evil.localhost/index.html", false},
      {"app://local%68ost/index.html", false},
      {"http://localhost/index.html", false},
      {"app:localhost/index.html", false},
      {"", false},
  };
  for (const auto& [address, own] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(is_own_origin(address), own);
  }
}

// With the default empty webview list, the grant can fit through the window label alone.
Grant own_grant(std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
  Grant g;
  g.window_labels = std::move(windows);
  g.webview_labels = std::move(webviews);
  g.context = Grant::Context::Local;
  return g;
}

Grant remote_grant(const char* pattern) {
  Grant g;
  g.window_labels = {"main"};
  g.context = Grant::Context::Remote;
  g.remote = *url::UrlPattern::parse(pattern);
  return g;
}

TEST(AclTest, GrantNeedsLabelAndPageContext) {
  Acl acl;
  // With a manifest present the shortcut for own pages is off, so every result below comes from
  // the grant tables or the channel rule.
  acl.has_app_manifest = true;
  acl.allowed["own"] = {own_grant({"main"})};
  // "?" takes exactly one character and "*" may take none: "pos-1" and "pos-" fit, "pos" lacks the
  // hyphen, and "pxs-1" fails at its second letter.
  acl.allowed["glob"] = {own_grant({"po?-*"})};
  // No window labels here, so the call fits only through its webview label.
  acl.allowed["by_webview"] = {own_grant({}, {"view*"})};
  acl.allowed["remote"] = {remote_grant("http://:host([a-z]+):3000/*")};
  acl.allowed["blocked"] = {own_grant({"*"})};
  // Allowed in any window but denied in "main": the "main" row must fail and the "other" row must
  // pass, which shows that a denial reaches no further than its own labels.
  acl.denied["blocked"] = {own_grant({"main"})};

  const std::string own = "app://localhost/index.html";
  const std::string remote = "http://caja:3000/";
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    std::string page;
    bool allowed;
  };
  // The two channel rows have no entry in either table; the one on "about:blank" shows that
  // neither the label nor the page's origin matters for that command.
  const Case cases[] = {
      {"own", "main", "main", own, true},
      {"own", "other", "other", own, false},
      {"own", "main", "main", remote, false},  // own grants never fit remote pages
      {"glob", "pos-1", "x", own, true},
      {"glob", "pos-", "x", own, true},
      {"glob", "pos", "x", own, false},
      {"glob", "pxs-1", "x", own, false},
      {"by_webview", "x", "view-2", own, true},
      {"by_webview", "x", "other", own, false},
      {"remote", "main", "main", remote, true},
      {"remote", "main", "main", own, false},  // a remote grant is for remote pages
      {"remote", "main", "main", "http://caja:3001/", false},
      {"blocked", "main", "main", own, false},  // denied first
      {"blocked", "other", "other", own, true},
      {"Own", "main", "main", own, false},  // names are exact
      {"missing", "main", "main", own, false},
      {"channel:fetch", "main", "main", remote, true},
      {"channel:fetch", "other", "other", "about:blank", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.window + " " + c.webview + " " + c.page);
    // CallSite holds views into c, which outlives the call.
    auto r = check_permission(acl, {c.command, c.window, c.webview, c.page});
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!r) {
      // The message must repeat the command exactly as the page sent it, including its letter
      // case.
      EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(AclTest, WithoutAnAppManifestOnlyOwnPagesCallAppCommandsUnchecked) {
  // Both grant tables stay empty, so a call can succeed here only through the shortcut for
  // application commands.
  Acl acl;
  acl.has_app_manifest = false;
  const std::string own = "app://localhost/index.html";
  EXPECT_TRUE(check_permission(acl, {"anything", "main", "main", own}).has_value());
  EXPECT_FALSE(check_permission(acl, {"anything", "main", "main", "http://a:3000/"}).has_value());
  // Built-in commands are always checked.
  EXPECT_FALSE(check_permission(acl, {"app:name", "main", "main", own}).has_value());
  // "app:name" above is in the default set and "window:close" is not, yet both are refused: being
  // in the default set grants nothing until the allowed table has an entry.
  EXPECT_FALSE(check_permission(acl, {"window:close", "main", "main", own}).has_value());
}

}  // namespace
}  // namespace platform
