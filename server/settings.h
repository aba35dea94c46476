// The installer's database settings (postgres.json) and the secrets that the
// shell generates once for the backend (secrets.json).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvelo {

struct PostgresConfig {
  std::string user;
  std::string password;
  std::string database;
  std::uint16_t port = 0;
};

// The settings together with %PROGRAMDATA%\Tarvelo, the folder they came from.
struct PostgresSettings {
  PostgresConfig config;
  std::filesystem::path programdata_dir;
};

struct Secrets {
  std::string jwt_secret;
  std::string platform_admin_secret;
  // Present when empty too; missing and null both read as absent.
  std::optional<std::string> hybrid_site_id;
};

inline constexpr std::string_view kSecretsFileName = "secrets.json";

// Reads %PROGRAMDATA%\Tarvelo\postgres.json, skipping leading U+FEFF marks;
// never writes it.
std::expected<PostgresSettings, std::string> read_postgres_config();
// The same from an explicit text, for the rules alone; `file` names it in messages.
std::expected<PostgresConfig, std::string> parse_postgres_config(std::string_view text,
                                                                 const std::filesystem::path& file);

// Answers a record with all three fields. A file that cannot be read or parsed
// is renamed aside (secrets.json.<ms>.bad) before new secrets replace it, so
// the site identity it held can still be recovered by hand. Written owner-only
// through a temporary file; a file found readable by others is made
// owner-only at once, with one line in the start-up log.
std::expected<Secrets, std::string> load_or_create_secrets(
    const std::filesystem::path& app_data_dir);
std::expected<Secrets, std::string> parse_secrets(std::string_view text);

// n random bytes as 2n lower-case hexadecimal digits.
std::string random_hex_secret(std::size_t n);
std::string hex_encode(std::span<const std::uint8_t> bytes);
// The written form; every field must be present.
std::expected<std::string, std::string> secrets_to_json(const Secrets& secrets);

}  // namespace tarvelo
