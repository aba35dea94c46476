// The scripts' exact text; host/evaluated_script_test.cpp runs them.
#include "pages/host_scripts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvelo {
namespace {

using Json = nlohmann::json;

TEST(HostScripts, StringLiteralIsJsonWithTheLineSeparatorsEscaped) {
  // The quote, the backslash and the control characters are escaped, while ñ stays as its own
  // UTF-8 bytes.
  EXPECT_EQ(script_string_literal("a\"\\\n\x01 ñ"), "\"a\\\"\\\\\\n\\u0001 ñ\"");
  EXPECT_EQ(script_string_literal("\xE2\x80\xA8\xE2\x80\xA9"), "\"\\u2028\\u2029\"");
  // 0xFF can't occur in UTF-8, so U+FFFD, the bytes EF BF BD, takes its place.
  EXPECT_EQ(script_string_literal("\xFF"), "\"\xEF\xBF\xBD\"");
  // Parsing the literal gives the separator back, so the escape changes how the text is written
  // and not what the page receives.
  EXPECT_EQ(Json::parse(script_string_literal("x\xE2\x80\xA8y")), "x\xE2\x80\xA8y");
}

TEST(HostScripts, ErrorDisplayCarriesTheTextAsAJsonLiteral) {
  const std::string head =
      "(() => { const spinner = document.querySelector('.spinner'); if (spinner) "
      "spinner.style.display = 'none'; const status = document.getElementById('status') || "
      "document.getElementById('estadoGeneral'); if (status) { status.textContent = ";
  // Head and tail together fix the whole script, so a change to the template's wording must be
  // made here too.
  const std::string tail =
      "; status.classList.add('error'); status.classList.add('mal'); status.style.display = "
      "'block'; } })()";
  struct Case {
    std::string text, literal;
  } cases[] = {
      {"a \"b\" \\ c\nd\te\x01 ñ", "\"a \\\"b\\\" \\\\ c\\nd\\te\\u0001 ñ\""},
      {"</script>'", "\"</script>'\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(startup_error_script(c.text), head + c.literal + tail);
  }
}

}  // namespace
}  // namespace tarvelo
