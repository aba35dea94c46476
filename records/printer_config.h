// This computer's local receipt-printer settings, `impresora.json`. Stored for
// the pages; the shell never acts on them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {
class AppHandle;
}

namespace tarvelo {

struct ConfigImpresoraLocal {
  // Empty or blank means no local printer; kept untrimmed.
  std::string printer_name;
  std::optional<std::string> paper_size{};
  std::optional<bool> cut_paper{};
  std::optional<bool> open_drawer{};

  bool operator==(const ConfigImpresoraLocal&) const = default;
};

inline constexpr std::string_view kPrinterConfigFileName = "impresora.json";

// The object form ({"printer_name": ..., ...}, other keys ignored) or the
// array form (one to four elements in field order). Missing and null optional
// fields are none. The error is the reader's reason, as the pages see it.
std::expected<ConfigImpresoraLocal, std::string> deserialize_printer_config(
    const nlohmann::json& value);
// A file's text: deserialize_printer_config under the file rules as well (only
// white space around the value, no byte-order mark, no field twice, UTF-8).
std::expected<ConfigImpresoraLocal, std::string> parse_printer_config(std::string_view text);

// The answer form: compact, the four keys in field order, none as null.
std::string serialize_printer_config(const ConfigImpresoraLocal& config);
// The same as a value that keeps its keys in field order.
nlohmann::ordered_json printer_config_value(const ConfigImpresoraLocal& config);
// The file's form: six lines, two-space indent, no final line feed.
std::string printer_config_to_json(const ConfigImpresoraLocal& config);

std::filesystem::path printer_config_file(const std::filesystem::path& app_data_dir);
// The error is resolve_app_data_dir's.
std::expected<std::filesystem::path, std::string> printer_config_path(
    const platform::AppHandle& app);

// The stored settings; nothing, silently, for every failure on the way.
std::optional<ConfigImpresoraLocal> read_printer_config(const std::filesystem::path& file);
// Creates the folder and replaces the file as a whole; an interrupted save
// leaves the old settings or the new ones. The error is the system's text.
std::expected<void, std::string> save_printer_config(const std::filesystem::path& file,
                                                     const ConfigImpresoraLocal& config);

}  // namespace tarvelo
