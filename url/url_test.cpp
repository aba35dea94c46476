/*
 * Checks the URL parser against JSON tables from url/testdata and against short hand-written
 * cases. Table text passes through replace_lone_surrogates before nlohmann parses it, and then
 * each object in the array is one case. Entries that are not objects are skipped and not counted,
 * and a count after each table loop makes the test fail when cases go missing. SCOPED_TRACE names
 * the input in a failure, because one test body runs through many inputs.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace {

using Json = nlohmann::json;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // Setting bit 0x20 folds 'A'-'F' (0x41-0x46) onto 'a'-'f'; no character outside those two ranges
  // lands there.
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The value of the \uXXXX escape at `text[i]`, or -1.
int escape_at(const std::string& text, std::size_t i) {
  // The length test must come first: the caller also asks about `i + 6`, which may lie past the
  // end of the text.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
    return -1;
  }
  int value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int d = hex_digit(text[k]);
    if (d < 0) {
      return -1;
    }
    // "D83D" runs through 13, 216 and 3459 to 55357, which is 0xD83D.
    value = value * 16 + d;
  }
  return value;
}

// JSON strings may hold lone surrogates, which nlohmann rejects; a browser turns each into
// U+FFFD when the string becomes a USVString, so the escape is rewritten to \uFFFD.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has no second character to pair with, so it is copied like
    // plain text.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    int unit = escape_at(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high half counts only when the low half's escape follows directly, six characters on; -1
      // fails the range test and leads to the replacement.
      int low = escape_at(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        // The pair is 12 characters long; the loop's own increment supplies the last step.
        i += 11;
      } else {
        out += "\\uFFFD";
        // Only the high half is consumed, so an escape after it is judged on its own: two high
        // halves in a row give two replacements.
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low half that gets here is lone, since a valid pair is consumed whole above.
      out += "\\uFFFD";
      i += 5;
    } else {
      // Any other escape, "\\" included, passes whole so its second character is not
      // read as the start of another escape.
      out.append(text, i, 2);
      i += 1;
    }
  }
  return out;
}

// A data file of url/testdata; a missing one names the path it looked for, so a broken
// checkout does not read as a parser fault.
std::expected<Json, std::string> load(const std::string& name) {
  // The macro must expand to a string literal, because it is joined to the next literal at compile
  // time.
  const std::string path = TARVELO_SOURCE_DIR "/url/testdata/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::unexpected("cannot read test data file " + path);
  }
  std::stringstream text;
  text << file.rdbuf();
  // Malformed JSON throws here; only a file that cannot be opened comes back as the error value.
  return Json::parse(replace_lone_surrogates(text.str()));
}

TEST(JsonSurrogates, LoneSurrogatesBecomeReplacementCharacters) {
  Json j = Json::parse(
      replace_lone_surrogates(R"(["a\uD800b", "\uDC00", "\uD83D\uDE00", "\\uD800", "\uD800\\"])"));
  // The literal is split because a "b" straight after \xBD would be read as another hex digit of
  // that escape.
  EXPECT_EQ(j[0],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(j[1], "\xEF\xBF\xBD");
  // D83D DE00 is a valid pair for U+1F600, so it survives as four UTF-8 bytes.
  EXPECT_EQ(j[2], "\xF0\x9F\x98\x80");
  EXPECT_EQ(j[3], "\\uD800");
  EXPECT_EQ(j[4], "\xEF\xBF\xBD\\");
}

TEST(WebPlatformTests, UrlTestData) {
  auto loaded = load("urltestdata.json");
  ASSERT_TRUE(loaded) << loaded.error();
  const Json& cases = *loaded;
  int checked = 0;
  for (const Json& t : cases) {
    if (!t.is_object()) {
      continue;
    }
    ++checked;
    const std::string input = t["input"];
    SCOPED_TRACE("input: " + input + "  base: " + t["base"].dump());
    std::optional<url::Url> base;
    // Tells a base that failed to parse from a case that has none; both leave `base` empty.
    bool base_failed = false;
    if (!t["base"].is_null()) {
      auto parsed = url::parse(t["base"].get<std::string>());
      if (parsed) {
        base = *parsed;
      } else {
        base_failed = true;
      }
    }
    // Starting as an error makes a case with an unparsable base count as a failed parse, without
    // parsing its input.
    std::expected<url::Url, std::string> got = std::unexpected("base does not parse");
    if (!base_failed) {
      got = url::parse(input, base ? &*base : nullptr);
    }
    if (t.value("failure", false)) {
      // The streamed text is evaluated only when the expectation fails, which is when `got` holds
      // a value to dereference.
      EXPECT_FALSE(got.has_value()) << "parsed as " << got->href();
      continue;
    }
    if (!got) {
      // Not an ASSERT, so the rest of the table still runs.
      ADD_FAILURE() << "failed: " << got.error();
      continue;
    }
    EXPECT_EQ(got->href(), t["href"]);
    EXPECT_EQ(got->protocol(), t["protocol"]);
    EXPECT_EQ(got->username(), t["username"]);
    EXPECT_EQ(got->password(), t["password"]);
    EXPECT_EQ(got->host_and_port(), t["host"]);
    EXPECT_EQ(got->hostname(), t["hostname"]);
    EXPECT_EQ(got->port_string(), t["port"]);
    EXPECT_EQ(got->pathname(), t["pathname"]);
    EXPECT_EQ(got->search(), t["search"]);
    EXPECT_EQ(got->hash(), t["hash"]);
    if (t.contains("origin")) {
      EXPECT_EQ(got->origin(), t["origin"]);
    }
    // A serialized URL parses to itself.
    auto again = url::parse(got->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), got->href());
  }
  // An exact count, so it has to change together with the data file.
  EXPECT_EQ(checked, 891);
}

// Code points whose IDNA mapping changed in Unicode 15.1 (U+180E and U+206B became ignored,
// U+04C0, U+2183 and U+2F868 became mapped, U+1E9E maps to U+00DF instead of "ss"). An ICU
// with older tables, as the web view on the same system has, answers the older mapping.
const std::set<std::string> kChangedInUnicode151 = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",     "\U0002F868.com",
    "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
};

bool icu_has_unicode_151() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  // 15.0 answers false, 15.1 and 16.0 true.
  return version[0] > 15 || (version[0] == 15 && version[1] >= 1);
}

// Runs each input through domain_to_ascii directly and again as the host of an https URL, and both
// must agree with the table. A null output means both must fail.
TEST(WebPlatformTests, ToAscii) {
  auto loaded = load("toascii.json");
  ASSERT_TRUE(loaded) << loaded.error();
  const Json& cases = *loaded;
  const bool new_tables = icu_has_unicode_151();
  int checked = 0;
  int older_tables = 0;
  for (const Json& t : cases) {
    if (!t.is_object()) {
      continue;
    }
    ++checked;
    const std::string input = t["input"];
    SCOPED_TRACE("input: " + input);
    if (!new_tables && kChangedInUnicode151.contains(input)) {
      ++older_tables;
      continue;
    }
    auto direct = url::domain_to_ascii(input);
    auto in_url = url::parse("https://" + input + "/x");
    if (t["output"].is_null()) {
      EXPECT_FALSE(direct.has_value()) << *direct;
      EXPECT_FALSE(in_url.has_value()) << in_url->href();
      continue;
    }
    // The placeholder makes an unexpected failure show up as a readable mismatch instead of
    // reading a missing value.
    EXPECT_EQ(direct.value_or("(failure)"), t["output"]);
    if (!in_url) {
      ADD_FAILURE() << "URL failed: " << in_url.error();
      continue;
    }
    EXPECT_EQ(in_url->host(), t["output"]);
    EXPECT_EQ(in_url->pathname(), "/x");
  }
  EXPECT_GT(checked, 80);
  // With older tables the number skipped must equal the size of the set, so a listed name that the
  // data lacks is noticed.
  EXPECT_EQ(older_tables, new_tables ? 0 : static_cast<int>(kChangedInUnicode151.size()));
}

}  // namespace

namespace {

// `input` is a view with its own length so that a case can hold a NUL or stop short of its
// literal. In the optional fields nullopt means absent and "" means present but empty.
struct Expect {
  std::string_view input;
  std::string href;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// What the address rules and the permission check build on.
TEST(Components, AnswerTheStandardsSerializedForms) {
  // Ports 80 and 443 vanish as their schemes' defaults, while 8080 on ws stays. In 0x7f.1 the last
  // number fills the remaining bytes, giving 127.0.0.1. In the file case "C|" becomes "C:", and
  // ".." never removes that drive letter.
  const std::vector<Expect> cases = {
      {"HTTP://Example.COM:80", "http://example.com/", "example.com", std::nullopt, "/",
       std::nullopt, std::nullopt},
      {"http://0x7f.1:3000", "http://127.0.0.1:3000/", "127.0.0.1", 3000, "/", std::nullopt,
       std::nullopt},
      {"https://[0:0::1]:443/a/../b?#", "https://[::1]/b?#", "[::1]", std::nullopt, "/b", "", ""},
      {"mailto:Who@Example.com?s", "mailto:Who@Example.com?s", std::nullopt, std::nullopt,
       "Who@Example.com", "s", std::nullopt},
      {"file:///C|/x/../../..", "file:///C:/", "", std::nullopt, "/C:/", std::nullopt,
       std::nullopt},
      {"ws://h:8080/#f", "ws://h:8080/#f", "h", 8080, "/", std::nullopt, "f"},
      // Bytes that are not UTF-8 count as U+FFFD; a NUL is an ordinary code point.
      {std::string_view("http://h/\xFF\0x", 12), "http://h/%EF%BF%BD%00x", "h", std::nullopt,
       "/%EF%BF%BD%00x", std::nullopt, std::nullopt},
      // The parse reads its view only, not what follows it in memory.
      {std::string_view("http://h/abc", 10), "http://h/a", "h", std::nullopt, "/a", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto u = url::parse(c.input);
    ASSERT_TRUE(u.has_value()) << u.error();
    EXPECT_EQ(u->href(), c.href);
    EXPECT_EQ(u->host(), c.host);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->path(), c.path);
    EXPECT_EQ(u->query(), c.query);
    EXPECT_EQ(u->fragment(), c.fragment);
  }
}

TEST(Components, CredentialsOpaquePathAndDefaults) {
  // The last "@" ends the credentials, so the earlier one is encoded as %40; the existing %65 is
  // kept, not decoded.
  auto u = url::parse("https://us%65r:p@ss@h/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->username(), "us%65r");
  EXPECT_EQ(u->password(), "p%40ss");
  EXPECT_TRUE(u->has_credentials());
  EXPECT_TRUE(u->is_special());
  EXPECT_FALSE(u->has_opaque_path());

  auto opaque = url::parse("data:text/plain,x");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->is_special());
  EXPECT_EQ(opaque->origin(), "null");

  EXPECT_EQ(url::default_port("wss"), 443);
  // file is a special scheme and still has no default port.
  EXPECT_EQ(url::default_port("file"), std::nullopt);
  EXPECT_EQ(url::default_port("x"), std::nullopt);
}

TEST(Components, RelativeReferencesResolveAgainstTheBase) {
  auto base = url::parse("http://h:81/a/b/c?q#f");
  ASSERT_TRUE(base.has_value());
  // "../d" drops "c" and then "b". An empty reference keeps the base's query but loses its
  // fragment. "https:x" differs from the base in scheme, so the base is ignored and "x" becomes
  // the host.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"../d", "http://h:81/a/d"}, {"?x", "http://h:81/a/b/c?x"}, {"#g", "http://h:81/a/b/c?q#g"},
      {"//o/p", "http://o/p"},     {"", "http://h:81/a/b/c?q"},   {"https:x", "https://x/"},
  };
  for (const auto& [input, href] : cases) {
    auto u = url::parse(input, &*base);
    ASSERT_TRUE(u.has_value()) << input;
    EXPECT_EQ(u->href(), href) << input;
  }
}

TEST(Components, FailuresAreReportedNotGuessed) {
  // The first two are relative and have no base here. 65536 is one past the largest port,
  // 1.2.3.4.5 has one part too many for IPv4, and %00 decodes to a forbidden NUL.
  for (std::string_view input :
       {"", "//h/", "http://exa mple.com/", "http://h:65536/", "http://[::1/", "http://1.2.3.4.5/",
        "https://%00/", "http://@/"}) {
    auto u = url::parse(input);
    EXPECT_FALSE(u.has_value()) << input << " parsed as " << u->href();
    // error() may be read only when there is no value.
    if (!u) {
      EXPECT_FALSE(u.error().empty());
    }
  }
}

}  // namespace
