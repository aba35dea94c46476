#include "url/pattern.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace url {
namespace {

struct PatternCase {
  const char* pattern;
  const char* address;
  bool matches;
};

TEST(UrlPatternTest, MatchesComponentsAsTheUrlParserSeesThem) {
  const PatternCase cases[] = {
      // An omitted port with a host given admits the default port only.
      {"https://pos.example.com/h/*", "https://pos.example.com/h/abc", true},
      {"https://pos.example.com/h/*", "https://pos.example.com:443/h/abc", true},
      {"https://pos.example.com/h/*", "https://pos.example.com:8443/h/abc", false},
      {"https://pos.example.com/h/*", "https://pos.example.com/h/", true},
      {"https://pos.example.com/h/*", "https://pos.example.com/h", false},
      {"https://pos.example.com/h/*", "https://pos.example.com/hx/", false},
      {"https://pos.example.com/h/*", "https://pos.example.com/H/abc", false},
      {"https://pos.example.com/h/*", "https://pos.example.com/", false},
      {"https://pos.example.com/h/*", "http://pos.example.com/h/abc", false},
      // No query or fragment in the pattern: any of them.
      {"https://pos.example.com/h/*", "https://pos.example.com/h/a?x=1#top", true},
      // The parser lower-cases hosts; a literal host is canonicalised likewise.
      {"https://pos.example.com/h/*", "https://POS.Example.COM/h/a", true},
      {"https://POS.example.com/h/*", "https://pos.example.com/h/a", true},
      {"https://pos.example.com/h/*", "https://pos.example.com.evil/h/a", false},
      {"https://pos.example.com/h/*", "https://evil.pos.example.com/h/a", false},
      // Credentials are not part of the pattern: wildcards, as the standard has it.
      {"https://pos.example.com/h/*", "https://u:p@pos.example.com/h/a", true},
      // The group's expression must match the whole host.
      {"http://:host([a-z]+):3000/*", "http://caja:3000/", true},
      {"http://:host([a-z]+):3000/*", "http://caja1:3000/", false},
      {"http://:host(a|ab):3000/*", "http://ab:3000/", true},
      {"http://:host(10\\.[0-9]+):3000/*", "http://10.5:3000/", false},  // parser: 10.0.0.5
      {"http://:host(10\\.0\\.0\\.5):3000/*", "http://10.5:3000/", true},
      {"http://:host([a-z]+):3000/*", "http://caja:3001/", false},
      {"http://:host([a-z]+):3000/*", "http://caja/", false},
      {"http://:host([a-z]+):80/*", "http://caja/", true},  // ":80" is the default
      {"http://:host([a-z]+):3000/*", "not a url", false},
      // A given query or fragment must be there.
      {"http://a:3000/x?q=1", "http://a:3000/x?q=1", true},
      {"http://a:3000/x?q=1", "http://a:3000/x?q=2", false},
      {"http://a:3000/x?q=1", "http://a:3000/x", false},
      {"http://a:3000/x#f", "http://a:3000/x#f", true},
      {"http://a:3000/x#f", "http://a:3000/x?z#f", false},
      {"*://a:3000/*", "ws://a:3000/", true},
      // Fixed text beside a wildcard is canonicalised piece by piece.
      {"https://*.Example.com/*", "https://caja.example.com/x", true},
      {"https://*.Example.com/*", "https://example.com/x", false},
      {"http://a:3000/caf\xC3\xA9/*", "http://a:3000/caf%C3%A9/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.address);
    auto p = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->matches(c.address), c.matches);
    EXPECT_EQ(p->text(), c.pattern);
  }
}

TEST(UrlPatternTest, RefusesWhatItCannotReadFaithfully) {
  for (const char* bad : {
           "no-scheme", "http:no-authority",
           "http://:host([a-z]:3000/*",     // unbalanced
           "http://:host([):3000/*",        // bad expression
           "http://:host():3000/*",         // empty expression
           "http://:host([a-z]+)?:3000/*",  // modifier
           "http://{a,b}:3000/*",           // groups in braces
           "http://a:3000/\\",              // lone backslash
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UrlPattern::parse(bad).has_value());
  }
}

UrlPatternInit with(std::optional<std::string> UrlPatternInit::*component, std::string text) {
  UrlPatternInit init;
  init.*component = std::move(text);
  return init;
}

// Patterns that the standard rejects, each with an address it was once misread to match.
TEST(UrlPatternTest, RefusesPatternsTheStandardRejects) {
  struct Case {
    const char* label;
    UrlPatternInit init;
    const char* address;
  };
  const Case cases[] = {
      {"':' outside brackets in a host", with(&UrlPatternInit::hostname, "*\\:1]"),
       "http://[::1]/"},
      {"'%' in a host", with(&UrlPatternInit::hostname, "bad%hostname"), "foo://bad%hostname/"},
      {"repeated group name", with(&UrlPatternInit::pathname, "/:id/:id"), "https://h/a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto p = UrlPattern::parse(c.init);
    EXPECT_FALSE(p.has_value());
    if (p) {
      EXPECT_FALSE(p->matches(c.address));
    }
  }
  for (const char* text : {"foo://bad%hostname", "https://h/:id/:id", "http://bad^host/"}) {
    SCOPED_TRACE(text);
    auto p = UrlPattern::parse(text);
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().find(text), std::string::npos) << p.error();
  }
}

// An escaped "?", ":" or "@" in a pattern text still ends the component before it.
TEST(UrlPatternTest, EscapedSeparatorsSplitAPatternText) {
  const PatternCase cases[] = {
      {"https://example.com/:name\\?foo", "https://example.com/bar?foo", true},
      {"https://example.com/:name\\?foo", "https://example.com/bar", false},
      {"http://a\\:3000/", "http://a:3000/", true},
      {"http://*\\:1]/", "http://[::1]/", false},
      {"https://foo\\:bar@example.com", "https://foo:bar@example.com", true},
      {"https://foo\\:bar@example.com", "https://foo@example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.address);
    auto p = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->matches(c.address), c.matches);
  }
}

UrlPatternInit init_from(const nlohmann::json& object) {
  UrlPatternInit init;
  const std::pair<const char*, std::optional<std::string> UrlPatternInit::*> fields[] = {
      {"protocol", &UrlPatternInit::protocol}, {"username", &UrlPatternInit::username},
      {"password", &UrlPatternInit::password}, {"hostname", &UrlPatternInit::hostname},
      {"port", &UrlPatternInit::port},         {"pathname", &UrlPatternInit::pathname},
      {"search", &UrlPatternInit::search},     {"hash", &UrlPatternInit::hash},
  };
  for (const auto& [key, field] : fields) {
    if (object.contains(key))
      init.*field = object.at(key).get<std::string>();
  }
  return init;
}

// web-platform-tests' rows: each rejected pattern is refused, each other one matches its
// address exactly when the row expects a match.
TEST(UrlPatternTest, ConformanceRows) {
  const std::string path = TARVELO_SOURCE_DIR "/url/testdata/urlpatterntestdata-subset.json";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read the URL Pattern conformance data " << path;
  const auto rows = nlohmann::json::parse(file, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << path << " is not a JSON array";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dump());
    const auto& args = row.at("pattern");
    ASSERT_LE(args.size(), 1u);
    auto pattern = args.empty()          ? UrlPattern::parse(UrlPatternInit{})
                   : args[0].is_string() ? UrlPattern::parse(args[0].get<std::string>())
                                         : UrlPattern::parse(init_from(args[0]));
    if (row.value("expected_obj", nlohmann::json()) == "error") {
      EXPECT_FALSE(pattern.has_value());
      continue;
    }
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    const auto& inputs = row.at("inputs");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(pattern->matches(inputs[0].get<std::string>()), row.at("expected_match").is_object());
  }
}

TEST(UrlPatternTest, HugeHostIsRefusedWithoutExhaustingTheStack) {
  auto p = UrlPattern::parse("http://:host([a-zA-Z0-9-]+):3000/*");
  ASSERT_TRUE(p.has_value());
  std::string host(200000, 'a');
  EXPECT_FALSE(p->matches("http://" + host + ":3000/"));
  // A long path under a wildcard is matched without an expression engine.
  EXPECT_TRUE(p->matches("http://caja:3000/" + std::string(2000000, 'x')));
}

}  // namespace
}  // namespace url
