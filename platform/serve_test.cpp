/*
 * Checks own-page serving, policy extension, own-origin URLs and version parsing, without a window
 * or a real asset store. Most serving tests fill a FakeStore, pass its source to serve_asset
 * together with a counter in place of random numbers, and compare the key, type, body or policy
 * that comes back. The counter makes nonces predictable, so whole policies and bodies can be
 * compared as text. asset_candidates and extend_csp are also called directly for their order and
 * spacing rules.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/platform.h"
#include "platform/serve.h"

namespace platform {
namespace {

// The policy of a product that serves its own pages, exactly as configured.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
    "http://localhost:* http://127.0.0.1:*; object-src 'none'";

// These two are only compared as text. The fake store hands out the first for every key and the
// second for /conectando.html alone.
constexpr std::string_view kHash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
constexpr std::string_view kPageHash = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";

// An in-memory store that records each key it is asked for, hits and misses alike, so a test can
// count the lookups of a request.
struct FakeStore {
  std::map<std::string, std::string, std::less<>> files;
  std::vector<std::string> asked;
  AssetSource source() {
    // The function holds this, so the store must outlive the source and stay where it is while the
    // source is used.
    return {[this](std::string_view key) -> std::optional<std::string> {
              asked.emplace_back(key);
              auto it = files.find(key);
              if (it == files.end())
                return std::nullopt;
              return it->second;
            },
            [](std::string_view key) {
              std::vector<CspHash> out{{CspHash::Kind::Script, std::string(kHash)}};
              if (key == "/conectando.html")
                out.push_back({CspHash::Kind::Script, std::string(kPageHash)});
              return out;
            }};
  }
};

FakeStore product_store() {
  FakeStore s;
  s.files["/index.html"] =
      "<!DOCTYPE html><style nonce=\"__PLATFORM_STYLE_NONCE__\"></style>splash";
  s.files["/modo.html"] = "<!doctype html>modo";
  s.files["/modo.js"] = "document.title = 'x';";
  s.files["/conectando.html"] =
      "<!DOCTYPE html><style nonce=\"__PLATFORM_STYLE_NONCE__\"></style>"
      "<style nonce=\"__PLATFORM_STYLE_NONCE__\"></style>conectando";
  s.files["/docs/index.html"] = "<html>docs</html>";
  return s;
}

// Each call of the returned function gives the next number: counter(41) yields 41, then 42. Every
// counter runs its own sequence.
std::function<std::uint64_t()> counter(std::uint64_t start) {
  return [n = start]() mutable { return n++; };
}

TEST(ServeAsset, ChoosesTheAssetThroughTheFallbacks) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // /modo/ loses its last slash and is found with .html added. /%ff%fe decodes to invalid UTF-8
  // and /%zz is no valid escape; both match no key and end at the index page like other unknown
  // paths.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"modo", "/modo.html"},
      {"/modo", "/modo.html"},
      {"/modo/", "/modo.html"},
      {"/modo.js", "/modo.js"},
      {"/conectando.html?s=http://10.0.0.5:3000/#x", "/conectando.html"},
      {"/modo.html?reconfigurar=terminal&servidor=http://a", "/modo.html"},
      {"/modo.html#frag", "/modo.html"},
      {"/docs", "/docs/index.html"},
      {"/%6Dodo.html", "/modo.html"},
      {"/nada/x", "/index.html"},
      {"/MODO.html", "/index.html"},  // keys are exact
      {"/%ff%fe", "/index.html"},
      {"/%zz", "/index.html"},
  };
  FakeStore store = product_store();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    auto served = serve_asset(store.source(), kPolicy, c.path, counter(1));
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->key, c.key);
  }
}

TEST(ServeAsset, AsksTheKeysInOrder) {
  EXPECT_EQ(
      asset_candidates("/nada/x?y"),
      (std::vector<std::string>{"/nada/x", "/nada/x.html", "/nada/x/index.html", "/index.html"}));
  // The empty path becomes index.html before the endings are added, so the index page is both
  // first and last; duplicates are not removed.
  EXPECT_EQ(asset_candidates("/"),
            (std::vector<std::string>{"/index.html", "/index.html.html", "/index.html/index.html",
                                      "/index.html"}));
}

TEST(ServeAsset, FailsOnlyWhenNothingAnswers) {
  FakeStore empty;
  auto served = serve_asset(empty.source(), kPolicy, "/modo", counter(1));
  ASSERT_FALSE(served);
  // The error quotes the path as requested, not one of the keys tried.
  EXPECT_NE(served.error().find("/modo"), std::string::npos);
  // All four candidates are asked, the index page included, before the request fails.
  EXPECT_EQ(empty.asked.size(), 4u);
}

TEST(ServeAsset, ContentTypeFromContentThenExtension) {
  FakeStore store = product_store();
  store.files["/a.css"] = "body{}";
  store.files["/logo.png"] = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  store.files["/pic.svg"] = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  store.files["/d.json"] = "{}";
  store.files["/blob"] = "???";
  // The pages, the PNG and the SVG are recognised by content, the script, style sheet and JSON
  // file by extension, and /blob by neither, so it gets the general binary type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},    {"/modo", "text/html"},
      {"/modo.js", "text/javascript"}, {"/a.css", "text/css"},
      {"/logo.png", "image/png"},      {"/pic.svg", "image/svg+xml"},
      {"/d.json", "application/json"}, {"/blob", "application/octet-stream"},
  };
  for (auto [path, mime] : cases) {
    SCOPED_TRACE(std::string(path));
    auto served = serve_asset(store.source(), kPolicy, path, counter(1));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->mime_type, mime);
  }
}

TEST(ServeAsset, ExtendsThePolicyWithHashesAndOneNoncePerStyle) {
  FakeStore store = product_store();
  // The page has two style placeholders, so the counter gives 41 and 42, each written into the
  // body and listed in style-src. Both hashes are of the script kind and go to script-src in the
  // order the store returned them.
  auto served = serve_asset(store.source(), kPolicy, "/conectando.html?s=x", counter(41));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->csp,
            "default-src 'self'; script-src 'self' " + std::string(kHash) + " " +
                std::string(kPageHash) +
                "; style-src 'self' 'unsafe-inline' 'nonce-41' 'nonce-42'; img-src 'self' data: "
                "blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
                "http://localhost:* http://127.0.0.1:*; object-src 'none'");
  EXPECT_EQ(served->body,
            "<!DOCTYPE html><style nonce=\"41\"></style><style nonce=\"42\"></style>conectando");
}

TEST(ServeAsset, ScriptNoncesGoToScriptSrc) {
  FakeStore store;
  store.files["/p.html"] = "<html><script nonce=\"__PLATFORM_SCRIPT_NONCE__\"></script>";
  auto source = store.source();
  // An unset page_hashes is allowed and adds no sources, so the nonce is the only addition to the
  // policy.
  source.page_hashes = nullptr;
  auto served = serve_asset(source, "script-src 'self'", "/p", counter(7));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->csp, "script-src 'self' 'nonce-7'");
  EXPECT_EQ(served->body, "<html><script nonce=\"7\"></script>");
}

TEST(ServeAsset, LeavesPlaceholdersWhenThePolicyHasNoDirectiveForThem) {
  FakeStore store = product_store();
  // With default-src alone the nonces have nowhere to go: the token stays in the body, and the
  // store's script hash is dropped as well, which leaves the policy unchanged.
  auto served = serve_asset(store.source(), "default-src 'self'", "/", counter(1));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->csp, "default-src 'self'");
  EXPECT_NE(served->body.find(kStyleNoncePlaceholder), std::string::npos);

  // Without a policy the page is still served, only with an empty header value.
  auto no_policy = serve_asset(store.source(), "", "/", counter(1));
  ASSERT_TRUE(no_policy);
  EXPECT_EQ(no_policy->csp, "");
}

TEST(ServeAsset, ScriptsAndOtherAssetsAreNotEdited) {
  FakeStore store = product_store();
  // The token inside a script must survive, because only .html keys are edited.
  store.files["/s.js"] = "var n = '__PLATFORM_STYLE_NONCE__';";
  auto served = serve_asset(store.source(), kPolicy, "/s.js", counter(1));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, store.files["/s.js"]);
  EXPECT_EQ(served->csp, "");
}

TEST(ServeAsset, EachServeDrawsFreshNonces) {
  FakeStore store = product_store();
  std::set<std::string> policies;
  for (int i = 0; i < 2; ++i) {
    // The static keeps counting although each round builds a new function object. The index page
    // has one placeholder, so the policies carry nonces 1017 and 1034 and the set keeps both.
    auto served = serve_asset(store.source(), kPolicy, "/", [] {
      static std::uint64_t n = 1000;
      return n += 17;
    });
    ASSERT_TRUE(served);
    policies.insert(served->csp);
  }
  EXPECT_EQ(policies.size(), 2u);
}

TEST(OwnPageUrl, JoinsTheOwnOrigin) {
  EXPECT_EQ(own_page_url("index.html"), "app://localhost/index.html");
  // The leading slash is not doubled, and the query passes through unchanged.
  EXPECT_EQ(own_page_url("/modo.html?x=1"), "app://localhost/modo.html?x=1");
}

TEST(ExtendCsp, KeepsUntouchedDirectivesByteForByte) {
  // The leading blanks and the space before ';' survive, and 'b' is dropped because there is no
  // style-src.
  EXPECT_EQ(extend_csp("  script-src 'self' ;img-src *", {"'a'"}, {"'b'"}),
            "  script-src 'self' 'a' ;img-src *");
  // Names match in any case but keep their spelling, and a directive with no sources yet takes the
  // new one directly after its name.
  EXPECT_EQ(extend_csp("SCRIPT-SRC 'self'; style-src", {"'a'"}, {"'b'"}),
            "SCRIPT-SRC 'self' 'a'; style-src 'b'");
}

TEST(ParseSemver, AcceptsTheFormsAndRefusesTheRest) {
  auto v = parse_semver("0.9.37");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 9u);
  EXPECT_EQ(v->patch, 37u);
  EXPECT_EQ(v->pre_release, "");
  // The dots inside the pre-release and build parts stay; only '-' and '+' separate the parts.
  auto full = parse_semver("1.2.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  // 1.2.3- and 1.2.3+ have empty identifiers, 1.2.3-01 breaks the leading-zero rule, 1..3 has an
  // empty number, and the twenty nines do not fit in 64 bits.
  for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01",
                               "1.2.3+", "1..3", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(parse_semver(bad));
  }
}

}  // namespace
}  // namespace platform
