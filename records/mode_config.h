// The installation-role record `modo.json`: what this computer is in the shop.
// Also the form of the installer's modo-instalacion.json.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class AppHandle;
}

namespace tarvelo {

struct ModoConfig {
  // "servidor" or "terminal" when the shell wrote it; read as any text.
  std::string modo;
  // An empty text is a present, empty address.
  std::optional<std::string> servidor{};
  // Stored and reported; the shell never applies it itself.
  bool pos_pantalla_completa = false;

  bool operator==(const ModoConfig&) const = default;
};

// The two roles that the shell writes into `modo`.
inline constexpr std::string_view kServerRole = "servidor";
inline constexpr std::string_view kTerminalRole = "terminal";

inline constexpr std::string_view kModeConfigFileName = "modo.json";

// A record only when the text is one JSON object (white space around it, no
// byte-order mark), `modo` a string, `servidor` a string or null, the
// preference true or false, none of the three keys twice. Other keys are
// dropped. The error's detail is for people, not for callers.
std::expected<ModoConfig, std::string> parse_mode_config(std::string_view text);

// Five lines, two-space indent, all three keys in order, no final line feed.
std::string mode_config_to_json(const ModoConfig& record);

// `app_data_dir` joined with "modo.json".
std::filesystem::path mode_config_file(const std::filesystem::path& app_data_dir);
// The same under the application data folder, asked of the platform anew; the
// error is resolve_app_data_dir's.
std::expected<std::filesystem::path, std::string> mode_config_path(const platform::AppHandle& app);

// The stored record; nothing, silently, for every failure on the way.
std::optional<ModoConfig> read_mode_config(const std::filesystem::path& file);
std::optional<ModoConfig> read_mode_config(const platform::AppHandle& app);

// Creates the folder and replaces the file as a whole; an interrupted save
// leaves the old record or the new one. The error is the system's text.
std::expected<void, std::string> save_mode_config(const std::filesystem::path& file,
                                                  const ModoConfig& record);

// The record, when there is one and its `modo` is exactly "terminal".
std::expected<ModoConfig, std::string> require_terminal_role(
    const std::optional<ModoConfig>& record);

}  // namespace tarvelo
