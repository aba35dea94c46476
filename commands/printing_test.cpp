#include "commands/printing.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/printing_test_fixture.h"
#include "os/text.h"
#include "tests/support/expected_matchers.h"
#include "tests/support/files.h"
#include "tests/support/test_home.h"

namespace tarvelo {
namespace {

using ::tarvelo::testing::HasError;
using ::tarvelo::testing::IsOk;

namespace fs = std::filesystem;
using testing::read_file;
using testing::StandinEnv;
using testing::write_file;

TEST(PrintHex, DecodesPairsAndRefusesAnythingElse) {
  EXPECT_EQ(decode_print_hex("1b40").value(), "\x1b\x40");
  EXPECT_EQ(decode_print_hex("0aFf").value(), decode_print_hex("0AfF").value());
  EXPECT_EQ(decode_print_hex("").value(), "");
  std::string all;
  std::string hex;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789ABCDEF"[b & 15];
  }
  EXPECT_EQ(decode_print_hex(hex).value(), all);

  const std::string odd = "Los datos de impresión no son un hexadecimal válido (longitud impar).";
  const std::string bad = "Los datos de impresión no son un hexadecimal válido.";
  struct Case {
    std::string hex;
    std::string error;
  } const cases[] = {
      {"1b 40", odd}, {"1", odd}, {"1b  40", bad}, {"0x1b", bad},  {"+1", bad},
      {"g0", bad},    {"é", bad}, {" 1", bad},     {"1b4\n", bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_THAT(decode_print_hex(c.hex), HasError(c.error));
  }
}

// A path written with '/', in the system's own separators.
fs::path native(std::string_view path) {
  return fs::path(path).make_preferred();
}
std::string shown(std::string_view path) {
  return os::path_text(native(path));
}

TEST(RawPrintCandidates, SixPlacesInOrderAndAMessageNamingThemAll) {
  auto all = display_paths(
      rawprint_candidates(native("/res"), native("/opt/tarvelo/Tarvelo"), native("/dev-tools")));
  const std::vector<std::string> expected = {
      shown("/res/app/backend/tools/RawPrint.exe"),
      shown("/res/backend/tools/RawPrint.exe"),
      shown("/opt/tarvelo/app/backend/tools/RawPrint.exe"),
      shown("/opt/tarvelo/backend/tools/RawPrint.exe"),
      shown("/opt/tarvelo/RawPrint.exe"),
      shown("/dev-tools/../../backend/tools/RawPrint.exe"),
  };
  EXPECT_EQ(all, expected);

  EXPECT_EQ(
      display_paths(rawprint_candidates(std::nullopt, native("/opt/tarvelo/Tarvelo"), native("/d")))
          .size(),
      4u);
  EXPECT_EQ(display_paths(rawprint_candidates(native("/res"), "Tarvelo", native("/d"))),
            (std::vector<std::string>{expected[0], expected[1],
                                      shown("/d/../../backend/tools/RawPrint.exe")}));

  StandinEnv env;
  auto none =
      find_rawprint(rawprint_candidates(env.root() / "res", std::nullopt, native("/dev-tools")));
  auto res = os::path_to_utf8(env.root() / "res");
  EXPECT_THAT(none, HasError("No se encontró RawPrint.exe. Buscado en: " + res +
                             shown("/app/backend/tools/RawPrint.exe") + " | " + res +
                             shown("/backend/tools/RawPrint.exe") + " | " +
                             shown("/dev-tools/../../backend/tools/RawPrint.exe")));
}

// The first place holds a folder, the second a file and the last one beside the program another
// file. The second must win, which shows both that folders are passed over and that the order
// counts.
TEST(RawPrintCandidates, TakesTheFirstFileAndPassesOverAFolderOfThatName) {
  StandinEnv env;
  auto res = env.root() / "res";
  auto exe_dir = env.root() / "install";
  fs::create_directories(res / "app/backend/tools/RawPrint.exe");  // a folder
  fs::create_directories(res / "backend/tools");
  fs::create_directories(exe_dir);
  write_file(res / "backend/tools/RawPrint.exe", "");
  write_file(exe_dir / "RawPrint.exe", "");
  auto found = find_rawprint(rawprint_candidates(res, exe_dir / "Tarvelo", "/nonexistent"));
  EXPECT_EQ(found.value(), res / "backend/tools/RawPrint.exe");
}

TEST(PrintFile, NamedByTheClockAndReplacingOnlyALeftoverOfOurs) {
  StandinEnv env;
  auto path = print_file_path(env.tmpdir(), 1734567890123);
  EXPECT_EQ(path.filename(), "tarvelo_local_1734567890123.bin");
  EXPECT_EQ(print_file_path("/t", 0), fs::path("/t") / "tarvelo_local_0.bin");

  ASSERT_THAT(write_print_file(path, std::string("a\0b", 3)), IsOk());
  EXPECT_EQ(read_file(path), std::string("a\0b", 3));
  // A leftover of ours is replaced, not appended to.
  ASSERT_TRUE(write_print_file(path, "xy"));
  EXPECT_EQ(read_file(path), "xy");

  auto folder = env.tmpdir() / "tarvelo_local_3.bin";
  fs::create_directory(folder);
  EXPECT_FALSE(write_print_file(folder, "x"));
  EXPECT_TRUE(fs::is_directory(folder));
}

// Only single quotation marks are doubled. Double quotes, $ and the backtick are literal inside a
// single-quoted PowerShell string and must come through unchanged, as must other multi-byte
// letters.
TEST(PowerShellText, DoublesEveryKindOfSingleQuote) {
  struct Case {
    std::string in;
    std::string out;
  } const cases[] = {
      {"EPSON TM-T20", "EPSON TM-T20"},
      {"O'Neil", "O''Neil"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be"},
      {"\u201Cdouble\u201D \"plain\" $x `y", "\u201Cdouble\u201D \"plain\" $x `y"},
      {"''", "''''"},
      {"ñandú", "ñandú"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_powershell_single_quoted(c.in), c.out);
  }
  EXPECT_EQ(printer_status_command("O'Neil"),
            "Get-Printer -Name 'O''Neil' -ErrorAction SilentlyContinue | Select-Object "
            "-ExpandProperty PrinterStatus");
}

TEST(PowerShellText, StatusAndListParsing) {
  EXPECT_FALSE(parse_printer_status("").instalada);
  EXPECT_EQ(parse_printer_status(" \r\n\t").estado, "no instalada");
  auto normal = parse_printer_status("Normal\r\n");
  EXPECT_TRUE(normal.instalada);
  EXPECT_EQ(normal.estado, "Normal");
  // Only the ends are trimmed, so the line break between two statuses stays in the answer.
  EXPECT_EQ(parse_printer_status("  Offline\r\nPaperOut\r\n").estado, "Offline\r\nPaperOut");
  // A byte that is not valid UTF-8 becomes U+FFFD instead of failing the query.
  EXPECT_EQ(parse_printer_status("Er\xffror").estado, "Er\uFFFDror");

  // The no-break space is trimmed, the blank line dropped and the repeated name kept.
  EXPECT_EQ(non_empty_trimmed_lines("EPSON\r\n\r\n  Caja 2 \u00A0\r\nEPSON"),
            (std::vector<std::string>{"EPSON", "Caja 2", "EPSON"}));
  EXPECT_TRUE(non_empty_trimmed_lines("").empty());
  EXPECT_TRUE(non_empty_trimmed_lines("\r\n \n").empty());
}

TEST_F(LocalPrint, ReceiptReachesRawPrintByteForByte) {
  std::string hex;
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes += static_cast<char>(i * 37 % 256);
    hex += "0123456789abcdef"[static_cast<unsigned char>(bytes.back()) >> 4];
    hex += "0123456789abcdef"[static_cast<unsigned char>(bytes.back()) & 15];
  }
  auto printed = print_local(setup, "  EPSON TM-T20 \n", hex);
  ASSERT_THAT(printed, IsOk());

  auto calls = env.calls("RawPrint");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"EPSON TM-T20", print_file()}));
  EXPECT_EQ(read_file(os::path_from_utf8(calls[0]["copy"].get<std::string>())), bytes);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_NE(testing::read_file(env.startup_log())
                .find("] Impresión local enviada a \"EPSON TM-T20\" (300 bytes)\n"),
            std::string::npos);
}

TEST_F(LocalPrint, FoldersNamedOutsideAsciiReachRawPrintAsTheirUtf8) {
  const fs::path folder = env.root() / os::path_from_utf8("Peña é \U0001D11E");
  place_rawprint(folder / "res" / "backend" / "tools");
  fs::create_directories(folder / "tmp");
  setup.resource_dir = folder / "res";
  setup.temp_dir = folder / "tmp";
  ASSERT_THAT(print_local(setup, "Caja ñ", "1b40"), IsOk());

  auto calls = env.calls("RawPrint");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"Caja ñ", print_file()}));
  EXPECT_EQ(read_file(os::path_from_utf8(calls[0]["copy"].get<std::string>())), "\x1b\x40");
}

TEST_F(LocalPrint, EmptyDataPrintsAnEmptyFile) {
  ASSERT_TRUE(print_local(setup, "Caja", ""));
  auto calls = env.calls("RawPrint");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["size"], 0);
  EXPECT_NE(testing::read_file(env.startup_log()).find("\"Caja\" (0 bytes)"), std::string::npos);
}

TEST_F(LocalPrint, ToolFailuresAnswerItsMessageAndLeaveNoFile) {
  struct Case {
    nlohmann::json config;
    std::string error;
  } const cases[] = {
      {{{"exit", 1}, {"stderr", "Impresora sin papel\r\n"}}, "Impresora sin papel"},
      {{{"exit", 2}, {"stdout", "algo"}}, "RawPrint.exe falló (código 2) sin dejar mensaje."},
      {{{"exit", 4}, {"stderr", " \r\n"}}, "RawPrint.exe falló (código 4) sin dejar mensaje."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    env.configure("RawPrint", c.config);
    auto printed = print_local(setup, "EPSON", "1b40");
    EXPECT_THAT(printed, HasError(c.error));
    EXPECT_TRUE(leftovers().empty());
  }
  EXPECT_EQ(testing::read_file(env.startup_log()).find("Impresión local"), std::string::npos);

  env.configure("RawPrint", {{"exit", 0}, {"stderr", "aviso"}});
  EXPECT_TRUE(print_local(setup, "EPSON", "1b40"));
}

TEST_F(LocalPrint, ChecksComeInOrderAndRunNothing) {
  EXPECT_THAT(print_local(setup, " \u3000", "abc"),
              HasError("No se indicó la impresora de esta terminal."));
  EXPECT_THAT(print_local(setup, "EPSON", "0x1b"),
              HasError("Los datos de impresión no son un hexadecimal válido."));
  setup.resource_dir.reset();
  EXPECT_TRUE(print_local(setup, "EPSON", "1b")
                  .error()
                  .starts_with("No se encontró RawPrint.exe. Buscado en: "));
  EXPECT_TRUE(env.calls("RawPrint").empty());
}

TEST_F(LocalPrint, ANameHoldingNulIsRefusedAndRunsNothing) {
  // Cut at the NUL, the receipt would go to "EPSON" and the page be told it printed.
  auto printed = print_local(setup, std::string("EPSON\0Caja 2", 12), "1b40");
  EXPECT_THAT(printed, HasError("El nombre de la impresora no puede contener el carácter nulo."));
  EXPECT_TRUE(env.calls("RawPrint").empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalPrint, SomethingInThePrintFilesPlaceFailsTheWriteAndRunsNothing) {
  fs::create_directory(print_file_path(env.tmpdir(), 1700000000000));
  auto printed = print_local(setup, "EPSON", "1b40");
  ASSERT_FALSE(printed);
  EXPECT_TRUE(
      printed.error().starts_with("No se pudo escribir el archivo temporal de impresión: "));
  EXPECT_TRUE(env.calls("RawPrint").empty());
}

TEST_F(LocalPrint, AStuckToolIsStoppedAtTheLimit) {
  env.configure("RawPrint", {{"sleep_ms", 20000}});
  setup.time_limit = std::chrono::milliseconds(500);
  auto printed = print_local(setup, "EPSON", "1b40");
  EXPECT_THAT(
      printed,
      HasError("RawPrint.exe no terminó en 1 segundo y se lo detuvo. Revisá que la impresora esté "
               "encendida y conectada."));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalPrint, AToolThatCannotStartLeavesNoFile) {
  auto tools = env.root() / "res" / "app" / "backend" / "tools";
  fs::remove(tools / "RawPrint.exe");
  write_file(tools / "RawPrint.exe", "not a program");
  // Without execute permission the entry still counts as a regular file, so the search succeeds
  // and the print file is written. The failure comes only at the launch, and the file must be
  // removed even then.
  fs::permissions(tools / "RawPrint.exe", fs::perms::owner_read | fs::perms::owner_write);
  auto printed = print_local(setup, "EPSON", "1b40");
  ASSERT_FALSE(printed);
  EXPECT_TRUE(printed.error().starts_with("No se pudo ejecutar RawPrint.exe: ")) << printed.error();
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PrinterQueries, StatusAsksForTheExactNameAndRunsNothingElse) {
  auto status = estado_impresora_local("  O'Neil \u2018Caja\u2019 ");
  ASSERT_THAT(status, IsOk());
  EXPECT_TRUE(status->instalada);
  EXPECT_EQ(status->estado, "Offline");
  auto calls = env.calls("powershell");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"][0], "-NoProfile");
  EXPECT_EQ(calls[0]["args"][1], "-Command");
  EXPECT_EQ(calls[0]["query"], "status");
  EXPECT_EQ(calls[0]["name"], "O'Neil \u2018Caja\u2019");

  auto injected = estado_impresora_local("x'; Remove-Item C:\\ -Recurse; '");
  ASSERT_TRUE(injected);
  EXPECT_FALSE(injected->instalada);
  EXPECT_EQ(env.calls("powershell").back()["name"], "x'; Remove-Item C:\\ -Recurse; '");
}

TEST_F(PrinterQueries, StatusReadsWildcardCharactersAsThemselves) {
  env.configure("powershell", {{"printers",
                                {{{"name", "EPSON"}, {"status", "Normal"}},
                                 {{"name", "Caja1"}, {"status", "Normal"}},
                                 {{"name", "Caja[1]"}, {"status", "Offline"}},
                                 {{"name", "Caja `2`"}, {"status", "Paused"}}}}});
  struct Case {
    std::string name;
    bool installed;
    std::string status;
  } const cases[] = {
      {"*", false, "no instalada"}, {"EPS?N", false, "no instalada"},
      {"Caja[1]", true, "Offline"}, {"Caja[12]", false, "no instalada"},
      {"Caja `2`", true, "Paused"}, {"epson", true, "Normal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = estado_impresora_local(c.name);
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(status->instalada, c.installed);
    EXPECT_EQ(status->estado, c.status);
  }
}

TEST_F(PrinterQueries, ANameHoldingNulIsRefusedAndRunsNothing) {
  auto status = estado_impresora_local(std::string("EPSON\0x", 7));
  EXPECT_THAT(status, HasError("El nombre de la impresora no puede contener el carácter nulo."));
  EXPECT_TRUE(env.calls("powershell").empty());
}

TEST_F(PrinterQueries, UnknownPrinterIsNotInstalledWhateverElsePowerShellSays) {
  env.configure("powershell",
                {{"stderr", "Get-Printer : No MSFT_Printer objects found"}, {"exit", 1}});
  auto status = estado_impresora_local("Fantasma");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->instalada);
  EXPECT_EQ(status->estado, "no instalada");
  EXPECT_THAT(estado_impresora_local(" "), HasError("No se indicó la impresora a consultar."));
  EXPECT_EQ(env.calls("powershell").size(), 1u);
}

TEST_F(PrinterQueries, ListKeepsOrderAndRepeats) {
  EXPECT_EQ(listar_impresoras_local().value(),
            (std::vector<std::string>{"EPSON", "O'Neil \u2018Caja\u2019"}));
  env.configure("powershell", {{"names_output", "B\r\n\r\n   A  \r\nB\r\n"}});
  EXPECT_EQ(listar_impresoras_local().value(), (std::vector<std::string>{"B", "A", "B"}));
  env.configure("powershell", {{"names_output", ""}});
  // No printers is a success with an empty list, not an error.
  EXPECT_TRUE(listar_impresoras_local().value().empty());
  EXPECT_EQ(env.calls("powershell").back()["command"],
            "Get-Printer | Select-Object -ExpandProperty Name");
}

TEST_F(PrinterQueries, AStuckPowerShellIsStoppedAtTheLimit) {
  env.configure("powershell", {{"sleep_ms", 20000}});
  auto stuck = run_powershell(std::string(kListPrintersCommand), std::chrono::milliseconds(500));
  EXPECT_THAT(stuck, HasError("PowerShell no terminó en 1 segundo y se lo detuvo."));
}

}  // namespace
}  // namespace tarvelo
