/*
 * Pins the record's written form, the rules for reading it, the terminal check and the trip
 * through a file. The first tests work on text and values alone; those on ModeConfigFileTest need
 * a temporary folder. kServerRecord ties the halves together: the writer must produce it byte for
 * byte, the parser must accept it, and several refused inputs are that same text with something
 * added.
 */
#include "records/mode_config.h"

#include <gtest/gtest.h>

#include "records/printer_config.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::IsOk;

using testing::read_file;
using testing::TempDirTest;
using testing::write_file;

namespace fs = std::filesystem;

constexpr std::string_view kServerRecord =
    "{\n  \"modo\": \"servidor\",\n  \"servidor\": null,\n  \"pos_pantalla_completa\": false\n}";

TEST(ModeConfigWrittenForm, FiveLinesWithNullAndNoFinalLineFeed) {
  EXPECT_EQ(mode_config_to_json({.modo = "servidor"}), kServerRecord);
  // The empty address is present, so it must come out as "" and not as the null of the record
  // above.
  EXPECT_EQ(mode_config_to_json({"terminal", "", true}),
            "{\n  \"modo\": \"terminal\",\n  \"servidor\": \"\",\n"
            "  \"pos_pantalla_completa\": true\n}");
}

TEST(ModeConfigWrittenForm, StandardEscapingOnly) {
  ModoConfig record{"terminal", "http://a/b\"c\\d\x01\x1f\x7f\b\f\n\r\t señal", false};
  EXPECT_EQ(mode_config_to_json(record),
            "{\n  \"modo\": \"terminal\",\n"
            "  \"servidor\": \"http://a/b\\\"c\\\\d\\u0001\\u001f\x7f\\b\\f\\n\\r\\t señal\",\n"
            "  \"pos_pantalla_completa\": false\n}");
  EXPECT_EQ(parse_mode_config(mode_config_to_json(record)).value(), record);
}

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<ModoConfig> expected;  // nothing: not a record
};

TEST(ParseModeConfig, ReadingRules) {
  const std::string server(kServerRecord);
  const ModoConfig plain{.modo = "servidor"};
  const ParseCase cases[] = {
      {"written form", server, plain},
      {"final line feed", server + "\n", plain},
      {"carriage returns", "{\r\n \"modo\": \"servidor\"\r\n}\r\n", plain},
      {"servidor missing", R"({"modo":"servidor"})", plain},
      {"servidor null", R"({"modo":"servidor","servidor":null})", plain},
      {"servidor empty", R"({"modo":"terminal","servidor":""})", ModoConfig{"terminal", ""}},
      {"untrimmed kept", R"({"modo":" Terminal ","servidor":" x "})",
       ModoConfig{" Terminal ", " x "}},
      {"preference", R"({"pos_pantalla_completa":true,"modo":"terminal"})",
       ModoConfig{"terminal", std::nullopt, true}},
      {"other keys ignored, even twice",
       R"({"version":2,"modo":"servidor","version":{"a":[1,{"b":null}]},"Modo":1})", plain},
      {"escaped key", R"({"mo\u0064o":"servidor"})", plain},
      {"empty", "", std::nullopt},
      {"blank", " \n", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + server, std::nullopt},
      {"text after", server + "x", std::nullopt},
      {"second object", server + "{}", std::nullopt},
      {"not an object", R"(["servidor"])", std::nullopt},
      {"null", "null", std::nullopt},
      {"modo missing", R"({"Modo":"servidor"})", std::nullopt},
      {"modo number", R"({"modo":1})", std::nullopt},
      {"modo null", R"({"modo":null})", std::nullopt},
      {"modo twice, same value", R"({"modo":"servidor","modo":"servidor"})", std::nullopt},
      {"modo twice, escaped", R"({"modo":"servidor","mo\u0064o":"servidor"})", std::nullopt},
      {"servidor twice", R"({"modo":"t","servidor":null,"servidor":null})", std::nullopt},
      {"preference twice",
       R"({"modo":"t","pos_pantalla_completa":true,)"
       R"("pos_pantalla_completa":true})",
       std::nullopt},
      {"servidor number", R"({"modo":"terminal","servidor":3000})", std::nullopt},
      {"preference null", R"({"modo":"servidor","pos_pantalla_completa":null})", std::nullopt},
      {"preference string", R"({"modo":"servidor","pos_pantalla_completa":"true"})", std::nullopt},
      {"preference number", R"({"modo":"servidor","pos_pantalla_completa":1})", std::nullopt},
      {"not UTF-8", "{\"modo\":\"servidor\xff\"}", std::nullopt},
      {"comment", "{\"modo\":\"servidor\"} // x", std::nullopt},
      {"trailing comma", R"({"modo":"servidor",})", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = parse_mode_config(c.text);
    if (!c.expected) {
      EXPECT_FALSE(record.has_value());
      continue;
    }
    // An assertion that ends the test, because the next line dereferences the record; the cases
    // after a failing one are then not run.
    ASSERT_THAT(record, IsOk());
    EXPECT_EQ(*record, *c.expected);
  }
}

TEST(ParseModeConfig, DeepNestingUnderAnIgnoredKeyIsNoCrash) {
  // A reader that called itself once per level could run out of stack at 100000 levels. The first
  // text is balanced and sits under an ignored key, so it must still give a record; the second
  // never closes its arrays and must fail as an ordinary error.
  std::string deep =
      R"({"modo":"servidor","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(parse_mode_config(deep).has_value());
  EXPECT_FALSE(parse_mode_config(std::string(100000, '[')).has_value());
}

TEST(RequireTerminalRole, OnlyExactlyTerminal) {
  EXPECT_EQ(require_terminal_role(std::nullopt).error(),
            "No se encontró la configuración de esta terminal.");
  // Near misses count as other roles: a capital letter, a trailing space and an empty text all get
  // the same message, which differs from the one for no record at all.
  for (const char* modo : {"servidor", "Terminal", "terminal ", ""}) {
    SCOPED_TRACE(modo);
    EXPECT_EQ(require_terminal_role(ModoConfig{.modo = modo}).error(),
              "Esta instalación no es una terminal.");
  }
  ModoConfig terminal{"terminal", "http://10.0.0.2:3000", true};
  EXPECT_EQ(require_terminal_role(terminal).value(), terminal);
}

class ModeConfigFileTest : public TempDirTest {};

TEST_F(ModeConfigFileTest, SaveCreatesFoldersAndWritesTheExactForm) {
  // Neither "a" nor "b" exists yet, so the save has to create both levels.
  fs::path file = mode_config_file(dir_ / "a" / "b");
  EXPECT_EQ(file.filename(), "modo.json");
  ASSERT_TRUE(save_mode_config(file, {.modo = "servidor"}).has_value());
  EXPECT_EQ(read_file(file), kServerRecord);
  EXPECT_EQ(read_mode_config(file).value(), ModoConfig{.modo = "servidor"});
  // Nothing but the record is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ModeConfigFileTest, ExtraKeysDisappearOnTheNextSave) {
  fs::path file = mode_config_file(dir_);
  // The version key is lost on reading, since ModoConfig has no place for it; the save then
  // replaces the whole file, so nothing brings the key back.
  write_file(file,
             R"({"version":3,"modo":"terminal","servidor":null,"pos_pantalla_completa":true})");
  auto record = read_mode_config(file);
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(save_mode_config(file, *record).has_value());
  EXPECT_EQ(read_file(file),
            "{\n  \"modo\": \"terminal\",\n  \"servidor\": null,\n"
            "  \"pos_pantalla_completa\": true\n}");
}

TEST_F(ModeConfigFileTest, UnreadableFilesAreNoRecord) {
  fs::path file = mode_config_file(dir_);
  EXPECT_FALSE(read_mode_config(file).has_value());  // missing
  write_file(file, "\xEF\xBB\xBF" + std::string(kServerRecord));
  EXPECT_FALSE(read_mode_config(file).has_value());
  write_file(file, R"({"modo":"servidor","pos_pantalla_completa":null})");
  EXPECT_FALSE(read_mode_config(file).has_value());
  // The file has to go first, because create_directory cannot make a folder where a regular file
  // stands. Opening the path may then work on some systems, yet reading it must still give no
  // record.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(read_mode_config(file).has_value());
}

TEST_F(ModeConfigFileTest, FailedSavesAnswerTheSystemTextAndKeepTheOldRecord) {
  // A regular file takes the place of the parent folder, so the failure comes from the path above
  // the record and not from the record itself.
  fs::path blocker = dir_ / "file";
  write_file(blocker, "x");
  auto under_a_file = save_mode_config(mode_config_file(blocker), {.modo = "servidor"});
  ASSERT_FALSE(under_a_file.has_value());
  EXPECT_FALSE(under_a_file.error().empty());

  fs::path file = mode_config_file(dir_);
  fs::create_directory(file);  // a folder stands where the record goes
  auto over_a_folder = save_mode_config(file, {.modo = "servidor"});
  ASSERT_FALSE(over_a_folder.has_value());
  EXPECT_FALSE(over_a_folder.error().empty());
  // The failed save must leave the obstacle alone. The two entries counted below are the blocker
  // "file" and the folder modo.json; a leftover temporary file would make three.
  EXPECT_TRUE(fs::is_directory(file));
  // The temporary file did not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace tarvelo
