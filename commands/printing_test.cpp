#include "commands/printing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

TEST(RawPrintCandidates, SixPlacesInOrderAndAMessageNamingThemAll) {
  auto all = display_paths(rawprint_candidates("/res", "/opt/tarvelo/Tarvelo", "/dev-tools"));
  const std::vector<std::string> expected = {
      "/res/app/backend/tools/RawPrint.exe",
      "/res/backend/tools/RawPrint.exe",
      "/opt/tarvelo/app/backend/tools/RawPrint.exe",
      "/opt/tarvelo/backend/tools/RawPrint.exe",
      "/opt/tarvelo/RawPrint.exe",
      "/dev-tools/../../backend/tools/RawPrint.exe",
  };
  EXPECT_EQ(all, expected);

  EXPECT_EQ(display_paths(rawprint_candidates(std::nullopt, "/opt/tarvelo/Tarvelo", "/d")).size(),
            4u);
  EXPECT_EQ(
      display_paths(rawprint_candidates("/res", "Tarvelo", "/d")),
      (std::vector<std::string>{expected[0], expected[1], "/d/../../backend/tools/RawPrint.exe"}));

  StandinEnv env;
  auto none = find_rawprint(rawprint_candidates(env.root() / "res", std::nullopt, "/dev-tools"));
  auto res = (env.root() / "res").string();
  EXPECT_THAT(none, HasError("No se encontró RawPrint.exe. Buscado en: " + res +
                             "/app/backend/tools/RawPrint.exe | " + res +
                             "/backend/tools/RawPrint.exe | "
                             "/dev-tools/../../backend/tools/RawPrint.exe"));
}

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

TEST(PrintFile, NamedByTheClockAndCreatedOwnerOnly) {
  StandinEnv env;
  auto path = print_file_path(env.tmpdir(), 1734567890123);
  EXPECT_EQ(path.filename(), "tarvelo_local_1734567890123.bin");
  EXPECT_EQ(print_file_path("/t", 0), fs::path("/t/tarvelo_local_0.bin"));

  ::umask(0);  // a lax umask must not widen the file
  auto written = write_print_file(path, std::string("a\0b", 3));
  ::umask(022);
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(read_file(path), std::string("a\0b", 3));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A leftover of ours is replaced, not appended to.
  ASSERT_TRUE(write_print_file(path, "xy"));
  EXPECT_EQ(read_file(path), "xy");
}

TEST(PrintFile, NeverWritesThroughALinkOrIntoSomethingNotOurs) {
  StandinEnv env;
  auto target = env.root() / "victim";
  write_file(target, "keep");
  auto link = env.tmpdir() / "tarvelo_local_1.bin";
  fs::create_symlink(target, link);
  auto through_link = write_print_file(link, "evil");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(fs::is_symlink(link));

  auto dangling = env.tmpdir() / "tarvelo_local_2.bin";
  fs::create_symlink(env.root() / "would-be-created", dangling);
  EXPECT_FALSE(write_print_file(dangling, "evil"));
  EXPECT_FALSE(fs::exists(env.root() / "would-be-created"));

  auto folder = env.tmpdir() / "tarvelo_local_3.bin";
  fs::create_directory(folder);
  EXPECT_FALSE(write_print_file(folder, "x"));

  if (::geteuid() == 0) {
    auto foreign = env.tmpdir() / "tarvelo_local_4.bin";
    write_file(foreign, "theirs");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(write_print_file(foreign, "x"));
    EXPECT_EQ(read_file(foreign), "theirs");
  }
}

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
  EXPECT_EQ(parse_printer_status("  Offline\r\nPaperOut\r\n").estado, "Offline\r\nPaperOut");
  EXPECT_EQ(parse_printer_status("Er\xffror").estado, "Er\uFFFDror");

  EXPECT_EQ(non_empty_trimmed_lines("EPSON\r\n\r\n  Caja 2 \u00A0\r\nEPSON"),
            (std::vector<std::string>{"EPSON", "Caja 2", "EPSON"}));
  EXPECT_TRUE(non_empty_trimmed_lines("").empty());
  EXPECT_TRUE(non_empty_trimmed_lines("\r\n \n").empty());
}

// RawPrint.exe is the stand-in, run through the real launch path.
class LocalPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tools = env.root() / "res" / "app" / "backend" / "tools";
    fs::create_directories(tools);
    fs::create_symlink(StandinEnv::standin("RawPrint.exe"), tools / "RawPrint.exe");
    setup.resource_dir = env.root() / "res";
    setup.dev_dir = "/nonexistent";
    setup.temp_dir = env.tmpdir();
    setup.now_millis = [] { return 1700000000000ull; };
  }
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(env.tmpdir()))
      out.push_back(e.path());
    return out;
  }

  StandinEnv env;
  PrintSetup setup;
};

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
  auto file = (env.tmpdir() / "tarvelo_local_1700000000000.bin").string();
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"EPSON TM-T20", file}));
  EXPECT_EQ(calls[0]["mode"], "600");
  EXPECT_EQ(read_file(calls[0]["copy"].get<std::string>()), bytes);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_NE(testing::read_file(env.startup_log())
                .find("] Impresión local enviada a \"EPSON TM-T20\" (300 bytes)\n"),
            std::string::npos);
}

TEST_F(LocalPrint, FoldersNamedOutsideAsciiReachRawPrintAsTheirUtf8) {
  const fs::path folder = env.root() / os::path_from_utf8("Peña é \U0001D11E");
  auto tools = folder / "res" / "backend" / "tools";
  fs::create_directories(tools);
  fs::create_directories(folder / "tmp");
  fs::create_symlink(StandinEnv::standin("RawPrint.exe"), tools / "RawPrint.exe");
  setup.resource_dir = folder / "res";
  setup.temp_dir = folder / "tmp";
  ASSERT_THAT(print_local(setup, "Caja ñ", "1b40"), IsOk());

  auto calls = env.calls("RawPrint");
  ASSERT_EQ(calls.size(), 1u);
  const std::string file = os::path_to_utf8(folder / "tmp" / "tarvelo_local_1700000000000.bin");
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"Caja ñ", file}));
  EXPECT_EQ(read_file(calls[0]["copy"].get<std::string>()), "\x1b\x40");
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

TEST_F(LocalPrint, APlantedLinkFailsTheWriteAndRunsNothing) {
  auto target = env.root() / "victim";
  write_file(target, "keep");
  fs::create_symlink(target, env.tmpdir() / "tarvelo_local_1700000000000.bin");
  auto printed = print_local(setup, "EPSON", "1b40");
  ASSERT_FALSE(printed);
  EXPECT_TRUE(
      printed.error().starts_with("No se pudo escribir el archivo temporal de impresión: "));
  EXPECT_EQ(read_file(target), "keep");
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
  fs::permissions(tools / "RawPrint.exe", fs::perms::owner_read | fs::perms::owner_write);
  auto printed = print_local(setup, "EPSON", "1b40");
  ASSERT_FALSE(printed);
  EXPECT_TRUE(printed.error().starts_with("No se pudo ejecutar RawPrint.exe: ")) << printed.error();
  EXPECT_TRUE(leftovers().empty());
}

// PowerShell is the stand-in, found on the test's PATH.
class PrinterQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    env.add_standin("powershell");
    env.configure("powershell", {{"printers",
                                  {{{"name", "EPSON"}, {"status", "Normal"}},
                                   {{"name", "O'Neil \u2018Caja\u2019"}, {"status", "Offline"}}}}});
  }
  StandinEnv env;
};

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
  EXPECT_TRUE(listar_impresoras_local().value().empty());
  EXPECT_EQ(env.calls("powershell").back()["command"],
            "Get-Printer | Select-Object -ExpandProperty Name");
}

TEST_F(PrinterQueries, MissingOrStuckPowerShellFails) {
  env.configure("powershell", {{"sleep_ms", 20000}});
  auto stuck = run_powershell(std::string(kListPrintersCommand), std::chrono::milliseconds(500));
  EXPECT_THAT(stuck, HasError("PowerShell no terminó en 1 segundo y se lo detuvo."));

  fs::remove(env.bin() / "powershell");
  auto missing = listar_impresoras_local();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("No se pudo ejecutar PowerShell: ")) << missing.error();
  EXPECT_TRUE(
      estado_impresora_local("EPSON").error().starts_with("No se pudo ejecutar PowerShell: "));
}

}  // namespace
}  // namespace tarvelo
