/*
 * Checks the printer settings from text to value and back, first in memory and then through a real
 * file. The two written forms are compared byte for byte, the object and array forms run through a
 * table of values and reasons, and the rules that hold for a file's text alone are tested through
 * parse_printer_config. The last test saves and reads in a temporary folder.
 */
#include "records/printer_config.h"

#include <gtest/gtest.h>

#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

using testing::read_file;
using testing::TempDirTest;
using testing::write_file;

using Json = nlohmann::json;

TEST(PrinterConfigForms, FileFormIsSixLinesWithoutFinalLineFeed) {
  ConfigImpresoraLocal config{"  EPSON TM-T20 ", "80mm", true, std::nullopt};
  EXPECT_EQ(printer_config_to_json(config),
            "{\n  \"printer_name\": \"  EPSON TM-T20 \",\n  \"paper_size\": \"80mm\",\n"
            "  \"cut_paper\": true,\n  \"open_drawer\": null\n}");
  // Covers the escapes: the quote, the backslash and the tab are escaped, while ñ and the slash
  // stay as they are.
  EXPECT_EQ(printer_config_to_json({"Caja \"1\"\\ñ\t/", std::nullopt, std::nullopt, false}),
            "{\n  \"printer_name\": \"Caja \\\"1\\\"\\\\ñ\\t/\",\n  \"paper_size\": null,\n"
            "  \"cut_paper\": null,\n  \"open_drawer\": false\n}");
  // Equality here also shows that the blanks around the name survive the trip, since the settings
  // are compared untrimmed.
  EXPECT_EQ(parse_printer_config(printer_config_to_json(config)).value(), config);
}

TEST(PrinterConfigForms, AnswerFormIsCompactInFieldOrder) {
  EXPECT_EQ(serialize_printer_config({.printer_name = "Caja"}),
            R"({"printer_name":"Caja","paper_size":null,"cut_paper":null,"open_drawer":null})");
  ConfigImpresoraLocal full{"Caja", "58mm", false, true};
  EXPECT_EQ(serialize_printer_config(full),
            R"({"printer_name":"Caja","paper_size":"58mm","cut_paper":false,"open_drawer":true})");
  // Converting to plain Json sorts the keys, which does no harm because the object form is read by
  // name.
  EXPECT_EQ(deserialize_printer_config(Json(printer_config_value(full))).value(), full);
  // The control byte 0x01 is written as an escape, and 0xFF, which is not valid UTF-8, becomes the
  // replacement character EF BF BD. The expected text is put together from pieces because a raw
  // literal would not interpret the \x escapes.
  EXPECT_EQ(serialize_printer_config({"\x01\xff", std::nullopt, true, std::nullopt}),
            R"({"printer_name":"\u0001)"
            "\xEF\xBF\xBD"
            R"(","paper_size":null,"cut_paper":true,)"
            R"("open_drawer":null})");
}

// An empty `expected` marks a value that must be rejected, and only then is `reason` compared.
struct DeserializeCase {
  const char* value;
  std::optional<ConfigImpresoraLocal> expected;
  const char* reason;  // when rejected
};

TEST(DeserializePrinterConfig, ObjectAndArrayForms) {
  const ConfigImpresoraLocal name_only{.printer_name = "E"};
  // Accepted values come first, then wrong outer types, wrong fields and wrong array lengths. Keys
  // are case-sensitive: PAPER_SIZE is ignored as an unknown key, and Printer_name leaves the
  // required field missing.
  const DeserializeCase cases[] = {
      {R"({"printer_name":"E"})", name_only, ""},
      {R"({"printer_name":" E ","cut_paper":null,"extra":42,"PAPER_SIZE":"x"})",
       ConfigImpresoraLocal{.printer_name = " E "}, ""},
      {R"({"open_drawer":true,"paper_size":"80mm","printer_name":"E","cut_paper":false})",
       ConfigImpresoraLocal{"E", "80mm", false, true}, ""},
      {R"(["E"])", name_only, ""},
      {R"(["E",null,null,null])", name_only, ""},
      {R"(["E","58mm",true,false])", ConfigImpresoraLocal{"E", "58mm", true, false}, ""},
      {R"({"printer_name":""})", ConfigImpresoraLocal{}, ""},
      {"null", std::nullopt, "invalid type: null, expected a ConfigImpresoraLocal object or array"},
      {"true", std::nullopt,
       "invalid type: boolean `true`, expected a ConfigImpresoraLocal object or array"},
      {"7", std::nullopt,
       "invalid type: integer `7`, expected a ConfigImpresoraLocal object or array"},
      {R"("E")", std::nullopt,
       "invalid type: string \"E\", expected a ConfigImpresoraLocal object or array"},
      {R"({"Printer_name":"E"})", std::nullopt, "missing field `printer_name`"},
      {R"({"printer_name":null})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"printer_name":"E","paper_size":80})", std::nullopt,
       "invalid type: integer `80`, expected a string"},
      {R"({"printer_name":"E","cut_paper":"true"})", std::nullopt,
       "invalid type: string \"true\", expected a boolean"},
      {R"({"printer_name":"E","open_drawer":1.5})", std::nullopt,
       "invalid type: floating point `1.5`, expected a boolean"},
      {R"({"printer_name":["E"]})", std::nullopt, "invalid type: sequence, expected a string"},
      {"[]", std::nullopt, "invalid length 0, expected an array of 1 to 4 elements"},
      {R"(["E",null,null,null,null])", std::nullopt,
       "invalid length 5, expected an array of 1 to 4 elements"},
      {"[null]", std::nullopt, "invalid type: null, expected a string"},
      {R"(["E",{},true])", std::nullopt, "invalid type: map, expected a string"},
      {R"(["E","x","true"])", std::nullopt, "invalid type: string \"true\", expected a boolean"},
  };
  for (const DeserializeCase& c : cases) {
    SCOPED_TRACE(c.value);
    // Json::parse stands in for the strict reader, so this table tests only the mapping from value
    // to settings; byte-order marks and repeated keys belong to FileRules.
    auto config = deserialize_printer_config(Json::parse(c.value));
    if (c.expected) {
      ASSERT_THAT(config, IsOk());
      EXPECT_EQ(*config, *c.expected);
    } else {
      ASSERT_FALSE(config.has_value());
      // The whole wording is compared, so changing a reason in record_json.cpp or an expected text
      // in printer_config.cpp shows up here.
      EXPECT_EQ(config.error(), c.reason);
    }
  }
}

TEST(ParsePrinterConfig, FileRules) {
  const std::string stored = printer_config_to_json({.printer_name = "E"});
  const ConfigImpresoraLocal name_only{.printer_name = "E"};
  // Accepted: a final line feed, CR LF around the array form, fields in another order, and an
  // unknown key given twice.
  for (const std::string& text : {stored + "\n", std::string("\r\n[\"E\"]\r\n"),
                                  std::string(R"({"open_drawer":null,"printer_name":"E"})"),
                                  std::string(R"({"printer_name":"E","x":1,"x":2})")}) {
    SCOPED_TRACE(text);
    auto config = parse_printer_config(text);
    ASSERT_THAT(config, IsOk());
    EXPECT_EQ(*config, name_only);
  }
  for (const std::string& text :
       {"\xEF\xBB\xBF" + stored, stored + "}", stored + " x", std::string(),
        std::string(R"({"printer_name":"E","printer_name":"E"})"),
        std::string(R"({"printer_name":"E","cut_paper":null,"cut_\u0070aper":null})"),
        std::string("{\"printer_name\":\"E\xC3\"}")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_printer_config(text).has_value());
  }
}

class PrinterConfigFileTest : public TempDirTest {};

TEST_F(PrinterConfigFileTest, SaveAndReadBack) {
  // The test does not create the "app" folder; the save has to do it through write_record_file.
  auto file = printer_config_file(dir_ / "app");
  EXPECT_EQ(file.filename(), "impresora.json");
  // Before the first save there is no file, and that reads as none, not as an error.
  EXPECT_FALSE(read_printer_config(file).has_value());
  ConfigImpresoraLocal config{"E", "80mm", true, std::nullopt};
  ASSERT_TRUE(save_printer_config(file, config).has_value());
  EXPECT_EQ(read_file(file), printer_config_to_json(config));
  EXPECT_EQ(read_printer_config(file).value(), config);
  // The same settings behind a byte-order mark read as none, so the caller sees no difference from
  // a missing file.
  write_file(file, "\xEF\xBB\xBF" + printer_config_to_json(config));
  EXPECT_FALSE(read_printer_config(file).has_value());
}

}  // namespace
}  // namespace tarvelo
