/*
 * Runs the path-taking read and store functions against a temporary folder and checks three things
 * together: the result, what is on disk and which log lines came out. The fixture collects log
 * lines in order, so a test that stores several times compares the whole sequence, and a failed
 * store shows as a line that is absent.
 */
#include "commands/printer_settings.h"

#include <gtest/gtest.h>

#include "os/system.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tarvelo {
namespace {

using testing::read_file;
using testing::TempDirTest;
using testing::write_file;

namespace fs = std::filesystem;

constexpr std::string_view kCleared =
    "Impresora local de esta terminal quitada (sin impresora directa).";

class PrinterSettingsTest : public TempDirTest {
 protected:
  std::expected<void, std::string> store(const ConfigImpresoraLocal& cfg) {
    return store_local_printer_settings(file(), cfg,
                                        [this](std::string_view l) { log.emplace_back(l); });
  }
  // Builds only the path; a test that needs the parent folder beforehand creates it.
  std::expected<fs::path, std::string> file() const { return printer_config_file(dir_ / "app"); }

  std::vector<std::string> log;
};

TEST_F(PrinterSettingsTest, StoresTheNameAsReceived) {
  ConfigImpresoraLocal cfg{"  Caja 1 ", "80mm", true, std::nullopt};
  ASSERT_TRUE(store(cfg).has_value());
  // The exact text matters: two-space indent, fields in this order, an unset optional written as
  // null, no final line feed.
  EXPECT_EQ(read_file(*file()),
            "{\n  \"printer_name\": \"  Caja 1 \",\n  \"paper_size\": \"80mm\",\n"
            "  \"cut_paper\": true,\n  \"open_drawer\": null\n}");
  // Three spaces after the colon: one from the message, two from the untrimmed name.
  EXPECT_EQ(log, std::vector<std::string>{"Impresora local de esta terminal guardada:   Caja 1 "});
  EXPECT_EQ(read_local_printer_settings(file()).value(), cfg);
}

TEST_F(PrinterSettingsTest, ReadAnswersOnlyTheFourFields) {
  fs::create_directories(file()->parent_path());
  // An unknown key, a CRLF and absent fields are all accepted; the absent ones keep their
  // defaults.
  write_file(*file(), "{\"version\": 2,\r\n \"printer_name\": \"E\"}\r\n");
  EXPECT_EQ(read_local_printer_settings(file()).value(), ConfigImpresoraLocal{.printer_name = "E"});
  // A repeated key makes the whole file unreadable, even with equal values.
  write_file(*file(), R"({"printer_name":"E","printer_name":"E"})");
  EXPECT_FALSE(read_local_printer_settings(file()).has_value());
}

TEST_F(PrinterSettingsTest, ABlankNameClearsTheSettings) {
  // Without a file: nothing is created.
  ASSERT_TRUE(store({.printer_name = ""}).has_value());
  EXPECT_FALSE(fs::exists(*file()));
  // With one: deleted, whatever the other fields say.
  ASSERT_TRUE(store({.printer_name = "E"}).has_value());
  // Tab, space, no-break space and ideographic space: the trim has to know Unicode blanks, not
  // just ASCII ones.
  ASSERT_TRUE(store({"\t \u00a0\u3000", "80mm", true, true}).has_value());
  EXPECT_FALSE(fs::exists(*file()));
  // The first clear found no file and still logged its line.
  EXPECT_EQ(log, (std::vector<std::string>{std::string(kCleared),
                                           "Impresora local de esta terminal guardada: E",
                                           std::string(kCleared)}));
  EXPECT_FALSE(read_local_printer_settings(file()).has_value());
}

TEST_F(PrinterSettingsTest, AFolderInThePlaceOfTheFile) {
  fs::create_directories(*file());
  ASSERT_TRUE(store({.printer_name = " "}).has_value());
  EXPECT_TRUE(fs::is_directory(*file()));
  EXPECT_EQ(log, std::vector<std::string>{std::string(kCleared)});

  auto stored = store({.printer_name = "E"});
  ASSERT_FALSE(stored.has_value());
  // The system's own text ("Is a directory" on Linux, a refusal on Windows).
  EXPECT_EQ(stored.error(), os::write_file_atomic(*file(), "{}").error());
  // Still the single line from the clear above; the failed store added none.
  EXPECT_EQ(log.size(), 1u);
  EXPECT_FALSE(read_local_printer_settings(file()).has_value());
}

TEST_F(PrinterSettingsTest, AnUnresolvedFolder) {
  const std::expected<fs::path, std::string> none = std::unexpected(
      std::string("No se pudo resolver el directorio de datos de la app: sin carpeta"));
  auto record = [this](std::string_view l) { log.emplace_back(l); };
  EXPECT_FALSE(read_local_printer_settings(none).has_value());
  // Both the storing and the clearing path must report the resolver's error unchanged.
  for (const char* name : {"E", ""}) {
    SCOPED_TRACE(name);
    auto stored = store_local_printer_settings(none, {.printer_name = name}, record);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), none.error());
  }
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace tarvelo
