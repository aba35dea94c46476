#include "url/pattern.h"

#include <gtest/gtest.h>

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
