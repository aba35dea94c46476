/*
 * Checks the text functions with tables of inputs and expected results, mostly at the byte level,
 * where a character can be cut, malformed or changed by mistake. The JSON and fill tests compare
 * whole outputs instead. Non-ASCII bytes are often written as escapes so that the exact sequence
 * under test is visible.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "os/text.h"

namespace {

TEST(CutText, CutsBeforeACharacterAndMarksTheCut) {
  // The mark is not counted in max, so a cut result may be longer than the limit: "xyz" with 0
  // still gives these three bytes.
  const std::string more = "\xE2\x80\xA6";
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc" + more},
      {"ab\xC3\xB1", 3, "ab" + more},  // ñ does not fit whole
      {"ab\xC3\xB1", 4, "ab\xC3\xB1"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC" + more},
      {"xyz", 0, more},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " / " + std::to_string(c.max));
    EXPECT_EQ(os::cut_text(c.in, c.max), c.out);
  }
}

// The number of replacements matters as much as their presence: E2 82 is a valid beginning and
// gives one, while in E0 80 AF the second byte is already out of range, so each byte gives its
// own.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedPart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // cut short at the end
      {"\xE2\x82", r},  // one replacement for the whole part
      {"\xE2\x82"
       "a",
       r + "a"},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xE0\x80\xAF", r + r + r},          // overlong, three bytes
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},  // lone continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(os::utf8_lossy(c.in), c.out);
  }
}

TEST(JsonDump, OddBytesDoNotThrow) {
  nlohmann::json value = {{"ruta", "a\xFF"}, {"lista", {"\xC3"}}};
  // The plain json type sorts its keys, so "lista" comes before "ruta" although it was added
  // second; ordered_json below keeps z before a.
  EXPECT_EQ(os::json_dump(value), "{\"lista\":[\"\xEF\xBF\xBD\"],\"ruta\":\"a\xEF\xBF\xBD\"}");
  nlohmann::ordered_json ordered = {{"z", 1}, {"a", "caf\xC3\xA9"}};
  EXPECT_EQ(os::json_dump(ordered), "{\"z\":1,\"a\":\"caf\xC3\xA9\"}");
  EXPECT_EQ(os::json_quote("di\"jo\\\n\xFF"), "\"di\\\"jo\\\\\\n\xEF\xBF\xBD\"");
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  // The dotted capital İ and Ä stay as they are, while the ASCII letters around them change.
  EXPECT_EQ(os::ascii_lower("HTTP://ÄB-İ.Local"), "http://Äb-İ.local");
  EXPECT_EQ(os::ascii_upper("running ñ i"), "RUNNING ñ I");
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"APP", "app", true},
      {"", "", true},
      {"ab", "abc", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä are not ASCII
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(os::ascii_iequals(c.a, c.b), c.equal);
  }
  EXPECT_TRUE(os::ascii_istarts_with("<!DOCTYPE html>", "<!doctype html"));
  // The text is a true beginning of the prefix but shorter than it, which must not count as a
  // match.
  EXPECT_FALSE(os::ascii_istarts_with("<ht", "<html"));
  EXPECT_TRUE(os::ascii_iends_with("INDEX.HTML", ".html"));
  EXPECT_FALSE(os::ascii_iends_with("html", ".html"));
}

TEST(Fill, FillsEachMarkInOrderAndLeavesValuesAsTheyAre) {
  constexpr std::string_view kPattern = "No se pudo crear {}: {}";
  // The first value contains "{}" itself: if filled text were searched again, the second value
  // would land inside it.
  EXPECT_EQ(os::fill(kPattern, "a{}b", std::string("sin {} permiso")),
            "No se pudo crear a{}b: sin {} permiso");
  EXPECT_EQ(os::fill("{}{}", "", "x"), "x");
  // With no marks and no values the pattern comes back unchanged.
  EXPECT_EQ(os::fill("sin marcas"), "sin marcas");
  EXPECT_EQ(os::fill("{} al final {}", std::string_view("1"), "2"), "1 al final 2");
}

}  // namespace
