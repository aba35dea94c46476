// Local receipt printing through RawPrint.exe, and the printer queries that
// go through PowerShell's Get-Printer.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class AppHandle;
}

namespace tarvelo {

// The answer of estado_impresora_local; keys go out in this order.
struct EstadoImpresoraLocal {
  bool instalada = false;
  std::string estado;
};

// A stuck driver or spooler must not hold the window for ever; a receipt
// normally reaches the spooler in well under a second.
inline constexpr std::chrono::seconds kRawPrintTimeLimit{30};
// PowerShell's first start on a slow till can take several seconds.
inline constexpr std::chrono::seconds kPowerShellTimeLimit{20};

// Hexadecimal text, two digits a byte, either case; no blanks or prefix.
std::expected<std::string, std::string> decode_print_hex(std::string_view hex);

// Where RawPrint.exe may lie, best first: under the resource folder, beside
// the program, and last the development folder (one that cannot exist in a
// release build, so a shipped program never runs a tool planted there).
std::vector<std::filesystem::path> rawprint_candidates(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& exe_path,
    const std::filesystem::path& dev_dir);
std::vector<std::string> display_paths(const std::vector<std::filesystem::path>& paths);
// The first candidate that is a file (a folder of that name does not count),
// or the failure text that names them all.
std::expected<std::filesystem::path, std::string> find_rawprint(
    const std::vector<std::filesystem::path>& candidates);

// "tarvelo_local_<millis>.bin" in `temp_dir`.
std::filesystem::path print_file_path(const std::filesystem::path& temp_dir,
                                      unsigned long long millis);
// The milliseconds in a print file's name; nothing for any other name.
std::optional<unsigned long long> print_file_millis(std::string_view file_name);
// The temporary folder is shared and the name predictable: the file is
// created afresh, owner-only, never through a symbolic link. A file that
// already stands there is replaced only when it is this user's own regular
// file; anything else fails the print.
std::expected<void, std::string> write_print_file(const std::filesystem::path& path,
                                                  std::string_view bytes);

// Everything a print call reads from the world, so tests can set it.
struct PrintSetup {
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> exe_path;
  std::filesystem::path dev_dir;
  std::filesystem::path temp_dir;
  std::function<unsigned long long()> now_millis;
  std::chrono::milliseconds time_limit = kRawPrintTimeLimit;
};
PrintSetup default_print_setup(const platform::AppHandle& app);
std::expected<void, std::string> print_local(const PrintSetup& setup,
                                             const std::string& impresora,
                                             const std::string& datos_hex);

struct PowerShellResult {
  int exit_code = 0;
  std::string out;  // bytes as PowerShell wrote them
  std::string err;
};
// powershell -NoProfile -Command <command>, no console, standard input closed;
// a run that outlasts `limit` is stopped and fails.
std::expected<PowerShellResult, std::string> run_powershell(
    const std::string& command,
    std::chrono::milliseconds limit = kPowerShellTimeLimit);

// Doubles every character PowerShell takes for a single quotation mark: the
// apostrophe and U+2018 to U+201B.
std::string escape_powershell_single_quoted(std::string_view text);
// Get-Printer -Name '<name>': the name's wildcard characters escaped, so the
// query asks for that exact name.
std::string printer_status_command(std::string_view printer);
inline constexpr std::string_view kListPrintersCommand =
    "Get-Printer | Select-Object -ExpandProperty Name";
EstadoImpresoraLocal parse_printer_status(std::string_view output);
// Split at line feeds, each piece trimmed of Unicode white space, empty ones dropped.
std::vector<std::string> non_empty_trimmed_lines(std::string_view text);

// The command bodies.
std::expected<void, std::string> imprimir_bytes_local(const platform::AppHandle& app,
                                                      const std::string& impresora,
                                                      const std::string& datos_hex);
std::expected<EstadoImpresoraLocal, std::string> estado_impresora_local(
    const std::string& impresora);
std::expected<std::vector<std::string>, std::string> listar_impresoras_local();

}  // namespace tarvelo
