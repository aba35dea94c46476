/*
 * Prints receipts by writing the decoded bytes to a temporary file and running RawPrint.exe on it,
 * and answers printer queries by running PowerShell and parsing its standard output. Both routes
 * trim the printer name and refuse an empty one or one with a NUL before any process starts. Both
 * run the child without a console or input, capture its output and limit its time. Failures travel
 * as ready-to-show text in the error side of each result, so callers pass them on without
 * rewording.
 */
#include "commands/printing.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "host/startup/startup_log.h"
#include "os/expected.h"
#include "os/private_file.h"
#include "os/process.h"
#include "os/text.h"

namespace tarvelo {
namespace {

constexpr std::string_view kNoPrinterText = "No se indicó la impresora de esta terminal.";
constexpr std::string_view kOddHexText =
    "Los datos de impresión no son un hexadecimal válido (longitud impar).";
constexpr std::string_view kBadHexText = "Los datos de impresión no son un hexadecimal válido.";
constexpr std::string_view kNulPrinterText =
    "El nombre de la impresora no puede contener el carácter nulo.";
constexpr std::string_view kNoRawPrintText = "No se encontró RawPrint.exe. Buscado en: {}";
constexpr std::string_view kCandidateSeparator = " | ";
constexpr std::string_view kForeignFileText =
    "ya existe un archivo ajeno o un enlace con ese nombre";
constexpr std::string_view kWriteFailedText =
    "No se pudo escribir el archivo temporal de impresión: {}";
constexpr std::string_view kRawPrintStartText = "No se pudo ejecutar RawPrint.exe: {}";
constexpr std::string_view kRawPrintCodeText = "RawPrint.exe falló (código {}) sin dejar mensaje.";
constexpr std::string_view kRawPrintSignalText =
    "RawPrint.exe terminó por la señal {} sin dejar mensaje.";
constexpr std::string_view kRawPrintTimeoutText =
    "RawPrint.exe no terminó en {} y se lo detuvo. Revisá que la impresora esté encendida y "
    "conectada.";
constexpr std::string_view kPrintedText = "Impresión local enviada a \"{}\" ({} bytes)";
constexpr std::string_view kNoQueryPrinterText = "No se indicó la impresora a consultar.";
constexpr std::string_view kPowerShellStartText = "No se pudo ejecutar PowerShell: {}";
constexpr std::string_view kPowerShellTimeoutText = "PowerShell no terminó en {} y se lo detuvo.";
constexpr std::string_view kNotInstalled = "no instalada";

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  // Negative marks a non-digit, since 0 to 15 are all real values.
  return -1;
}

// A program's argument ends at a NUL: the rest of the name would be lost
// silently and another printer named.
bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// -Name is a wildcard pattern; a backtick before * ? [ ] and ` itself makes
// each stand for itself.
std::string escape_powershell_wildcards(std::string_view text) {
  std::string out;
  // Working byte by byte is sound for UTF-8: the bytes of a multi-byte character are never equal
  // to these ASCII ones.
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '`')
      out += '`';
    out += c;
  }
  return out;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  // Rounds up, so a limit under a second does not read as zero: 200 ms gives 1199 / 1000 = 1, and
  // 1500 ms gives 2499 / 1000 = 2.
  auto seconds = (limit.count() + 999) / 1000;
  return seconds == 1 ? std::string("1 segundo") : os::fill("{} segundos", std::to_string(seconds));
}

std::filesystem::path join(std::filesystem::path base,
                           std::initializer_list<std::string_view> parts) {
  // Each part must be relative; appending an absolute one would replace the base.
  for (auto part : parts)
    base /= part;
  return base;
}

}  // namespace

std::expected<std::string, std::string> decode_print_hex(std::string_view hex) {
  // Ensures that the loop can read hex[i + 1] for every pair. Empty text passes and decodes to no
  // bytes.
  if (hex.size() % 2 != 0)
    return std::unexpected(std::string(kOddHexText));
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = hex_value(hex[i]);
    int low = hex_value(hex[i + 1]);
    // Must precede the shift below, where a -1 would blend into a plausible byte.
    if (high < 0 || low < 0)
      return std::unexpected(std::string(kBadHexText));
    // "1b" gives high 1 and low 11, so 16 | 11 = 27.
    bytes += static_cast<char>((high << 4) | low);
  }
  return bytes;
}

std::vector<std::filesystem::path> rawprint_candidates(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& exe_path,
    const std::filesystem::path& dev_dir) {
  // The order is the search order, because find_rawprint takes the first hit. An unknown folder
  // just leaves its entries out.
  std::vector<std::filesystem::path> out;
  if (resource_dir) {
    out.push_back(join(*resource_dir, {"app", "backend", "tools", "RawPrint.exe"}));
    out.push_back(join(*resource_dir, {"backend", "tools", "RawPrint.exe"}));
  }
  // A bare program name has no parent; joining onto an empty folder would make paths relative to
  // the working directory.
  if (exe_path && exe_path->has_parent_path()) {
    auto folder = exe_path->parent_path();
    out.push_back(join(folder, {"app", "backend", "tools", "RawPrint.exe"}));
    out.push_back(join(folder, {"backend", "tools", "RawPrint.exe"}));
    out.push_back(join(folder, {"RawPrint.exe"}));
  }
  out.push_back(join(dev_dir, {"..", "..", "backend", "tools", "RawPrint.exe"}));
  return out;
}

std::vector<std::string> display_paths(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    out.push_back(os::path_text(p));
  return out;
}

std::expected<std::filesystem::path, std::string> find_rawprint(
    const std::vector<std::filesystem::path>& candidates) {
  for (const auto& c : candidates) {
    // With an error code, a missing or unreadable candidate answers false and the search goes on
    // instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(c, ec))
      return c;
  }
  std::string list;
  auto shown = display_paths(candidates);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0)
      list += kCandidateSeparator;
    list += shown[i];
  }
  return std::unexpected(os::fill(kNoRawPrintText, list));
}

namespace {
constexpr std::string_view kPrintFilePrefix = "tarvelo_local_";
constexpr std::string_view kPrintFileSuffix = ".bin";
}  // namespace

std::filesystem::path print_file_path(const std::filesystem::path& temp_dir,
                                      unsigned long long millis) {
  return temp_dir /
         (std::string(kPrintFilePrefix) + std::to_string(millis) + std::string(kPrintFileSuffix));
}

// The inverse of print_file_path. "tarvelo_local_1700.bin" gives 1700; "tarvelo_local_.bin" and
// "tarvelo_local_17x.bin" give nothing.
std::optional<unsigned long long> print_file_millis(std::string_view file_name) {
  if (!file_name.starts_with(kPrintFilePrefix) || !file_name.ends_with(kPrintFileSuffix))
    return std::nullopt;
  // Both cuts stay in range: the suffix begins with a dot, which the prefix lacks, so the two
  // cannot overlap in a short name.
  file_name.remove_prefix(kPrintFilePrefix.size());
  file_name.remove_suffix(kPrintFileSuffix.size());
  unsigned long long millis = 0;
  auto [end, error] =
      std::from_chars(file_name.data(), file_name.data() + file_name.size(), millis);
  // from_chars takes no sign or leading blank for an unsigned type and reports overflow as an
  // error. It stops at the first non-digit without complaint, hence the check that it reached the
  // end.
  if (file_name.empty() || error != std::errc() || end != file_name.data() + file_name.size())
    return std::nullopt;
  return millis;
}

std::expected<void, std::string> write_print_file(const std::filesystem::path& path,
                                                  std::string_view bytes) {
  auto written = os::write_new_private_file(path, bytes);
  if (!written)
    return std::unexpected(written.error().foreign ? std::string(kForeignFileText)
                                                   : os::utf8_lossy(written.error().system_text));
  return {};
}

// Everything that can be refused without touching the disk, and the search for the tool, comes
// before the file is written, so those failures leave nothing in the temporary folder.
std::expected<void, std::string> print_local(const PrintSetup& setup,
                                             const std::string& impresora,
                                             const std::string& datos_hex) {
  std::string printer = os::trim_unicode_whitespace(impresora);
  if (printer.empty())
    return std::unexpected(std::string(kNoPrinterText));
  if (holds_nul(printer))
    return std::unexpected(std::string(kNulPrinterText));
  auto bytes = decode_print_hex(datos_hex);
  if (!bytes)
    return std::unexpected(bytes.error());
  auto tool = find_rawprint(rawprint_candidates(setup.resource_dir, setup.exe_path, setup.dev_dir));
  if (!tool)
    return std::unexpected(tool.error());

  auto file = print_file_path(setup.temp_dir, setup.now_millis());
  if (auto written = write_print_file(file, *bytes); !written)
    return os::with_context(kWriteFailedText, written);

  os::LaunchOptions options;
  options.program = os::path_to_utf8(*tool);
  // RawPrint.exe gets the printer first and the file second, as separate arguments, so blanks in
  // either need no quoting here.
  options.args = {printer, os::path_to_utf8(file)};
  options.stdin_null = true;
  options.stdout_to = os::Stream::capture();
  options.stderr_to = os::Stream::capture();
  options.no_console_window = true;
  auto run = os::run_captured(options, setup.time_limit);

  // Holds the result instead of returning it, so that the print file is removed after a failed run
  // too.
  std::expected<void, std::string> outcome;
  if (!run) {
    outcome = std::unexpected(os::fill(kRawPrintStartText, os::utf8_lossy(run.error())));
  } else if (run->timed_out) {
    // The code is optional and an empty one also compares unequal to 0, so a run ended by a signal
    // enters here as well.
    outcome = std::unexpected(os::fill(kRawPrintTimeoutText, seconds_text(setup.time_limit)));
  } else if (run->status.code != 0) {
    // The tool's own error text is preferred; the code or signal is named only when that is blank.
    // With code 0 the error stream is not looked at.
    std::string message = os::trim_unicode_whitespace(os::utf8_lossy(run->err));
    if (message.empty() && run->status.code) {
      // Shown as signed: 0xFFFFFFFF reads as -1.
      message =
          os::fill(kRawPrintCodeText, std::to_string(static_cast<std::int32_t>(*run->status.code)));
    } else if (message.empty()) {
      message = os::fill(kRawPrintSignalText, std::to_string(run->status.signal));
    }
    outcome = std::unexpected(std::move(message));
  }

  // Only now, when the run is over, can the file go, since the tool reads it. A failed removal
  // does not turn a finished print into an error.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (!outcome)
    return outcome;
  // Counts the decoded bytes, half the length of the hexadecimal text.
  log_startup(os::fill(kPrintedText, printer, std::to_string(bytes->size())));
  return {};
}

// Fails only when PowerShell cannot start or runs out of time. A non-zero exit is still a result,
// left to the caller to judge.
std::expected<PowerShellResult, std::string> run_powershell(const std::string& command,
                                                            std::chrono::milliseconds limit) {
  os::LaunchOptions options;
  options.program = "powershell";
  options.args = {"-NoProfile", "-Command", command};
  options.stdin_null = true;
  options.stdout_to = os::Stream::capture();
  options.stderr_to = os::Stream::capture();
  options.no_console_window = true;
  auto run = os::run_captured(options, limit);
  if (!run)
    return std::unexpected(os::fill(kPowerShellStartText, os::utf8_lossy(run.error())));
  if (run->timed_out)
    return std::unexpected(os::fill(kPowerShellTimeoutText, seconds_text(limit)));
  // Signal 9, for example, gives 128 + 9 = 137.
  PowerShellResult result;
  // A run ended by a signal has no code of its own; shells report it this way.
  result.exit_code = run->status.code.value_or(128 + run->status.signal);
  result.out = std::move(run->out);
  result.err = std::move(run->err);
  return result;
}

std::string escape_powershell_single_quoted(std::string_view text) {
  // UTF-8 of U+2018..U+201B: E2 80 98..9B.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // The length test lets a sequence cut off at the end be copied as plain bytes. The casts are
    // needed because a signed char would be negative and never reach 0x98.
    if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
        static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      auto mark = text.substr(i, 3);
      out += mark;
      out += mark;
      // With the loop's own step this passes all three bytes of the mark.
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// A backtick is literal inside single quotes, so the wildcard escapes reach -Name intact. The name
// Caja[1]'s becomes 'Caja`[1`]''s'.
std::string printer_status_command(std::string_view printer) {
  return "Get-Printer -Name '" +
         escape_powershell_single_quoted(escape_powershell_wildcards(printer)) +
         "' -ErrorAction SilentlyContinue | Select-Object -ExpandProperty PrinterStatus";
}

// The query silences its errors, so a printer that is not found prints nothing, and blank output
// is read as not installed.
EstadoImpresoraLocal parse_printer_status(std::string_view output) {
  std::string status = os::trim_unicode_whitespace(os::utf8_lossy(output));
  if (status.empty())
    return {false, std::string(kNotInstalled)};
  return {true, std::move(status)};
}

std::vector<std::string> non_empty_trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    auto end = text.find('\n');
    // Without a line feed, end is npos and substr takes all that is left. "A\r\n\r\nB" yields A
    // and B: the trim removes each carriage return, and the blank middle piece is dropped.
    std::string line = os::trim_unicode_whitespace(text.substr(0, end));
    if (!line.empty())
      lines.push_back(std::move(line));
    if (end == std::string_view::npos)
      return lines;
    // Drops the line feed too, so each round shortens the text and the loop ends.
    text.remove_prefix(end + 1);
  }
}

std::expected<EstadoImpresoraLocal, std::string> estado_impresora_local(
    const std::string& impresora) {
  std::string printer = os::trim_unicode_whitespace(impresora);
  if (printer.empty())
    return std::unexpected(std::string(kNoQueryPrinterText));
  if (holds_nul(printer))
    return std::unexpected(std::string(kNulPrinterText));
  // Uses the default time limit, so the call blocks for as long as PowerShell takes, up to that
  // limit.
  auto run = run_powershell(printer_status_command(printer));
  if (!run)
    return std::unexpected(run.error());
  return parse_printer_status(run->out);
}

std::expected<std::vector<std::string>, std::string> listar_impresoras_local() {
  auto run = run_powershell(std::string(kListPrintersCommand));
  if (!run)
    return std::unexpected(run.error());
  // Bytes that are not UTF-8 are replaced before splitting, so one odd name does not lose the
  // list.
  return non_empty_trimmed_lines(os::utf8_lossy(run->out));
}

}  // namespace tarvelo
