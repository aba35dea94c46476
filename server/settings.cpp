/*
 * Turns two JSON files into checked records: the PostgreSQL settings, which are only read, and the
 * secrets, which are also completed or created here. Both texts pass through parse_strict_json
 * with a list of known keys, then have their types checked field by field, and failures travel
 * back as finished texts in std::expected. For the secrets the order of steps matters: access is
 * narrowed first, then the text is parsed, an unusable file is moved aside, and only then is a new
 * one written.
 */
#include "server/settings.h"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "context/product.h"
#include "host/startup/startup_log.h"
#include "os/expected.h"
#include "os/random.h"
#include "os/system.h"
#include "os/text.h"
#include "records/record_json.h"

namespace tarvelo {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kProgramDataVariable = "PROGRAMDATA";
constexpr std::string_view kPostgresFileName = "postgres.json";
constexpr std::string_view kNoProgramData = "Windows no informó PROGRAMDATA";
constexpr std::string_view kPostgresMissing =
    "PostgreSQL no está configurado. Reinstalá Tarvelo como administrador.";
constexpr std::string_view kPostgresInvalid = "Configuración PostgreSQL inválida en {}: {}";
constexpr std::string_view kPostgresIncomplete = "Configuración PostgreSQL incompleta en {}";
constexpr std::string_view kSecretsNotSerialized = "No se pudo serializar secrets.json: {}";
constexpr std::string_view kSecretsNotStored = "No se pudo persistir secrets.json: {}";
constexpr std::string_view kSiteIdNotSerialized = "No se pudo serializar la identidad híbrida: {}";
constexpr std::string_view kSiteIdNotStored = "No se pudo persistir la identidad híbrida: {}";
constexpr std::string_view kSecretsSetAside = "secrets.json ilegible: se guardó aparte como {}";
constexpr std::string_view kSecretsMadePrivate =
    "secrets.json era legible por otros usuarios; ahora solo por su dueño: {}";
constexpr std::string_view kSecretsNotPrivate =
    "secrets.json es legible por otros usuarios y no se pudo restringir: {}: {}";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kIncompleteMissingField = "missing field `hybrid_site_id`";

// Counts of random bytes before hex encoding doubles them: 48 give a 96-digit key, 16 a 32-digit
// site identity.
constexpr std::size_t kKeyBytes = 48;
constexpr std::size_t kSiteIdBytes = 16;
// Owner-only: the file holds the backend's keys.
constexpr unsigned kSecretsMode = 0600;

constexpr std::array<std::string_view, 4> kPostgresKeys = {"user", "password", "database", "port"};
constexpr std::array<std::string_view, 3> kSecretsKeys = {"jwt_secret", "platform_admin_secret",
                                                          "hybrid_site_id"};

// Expects an object: on an array, find would answer end() and the fault would read as a missing
// field, so callers test is_object first. A null is a wrong type here, and an empty string passes.
std::expected<std::string, std::string> string_field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end())
    return std::unexpected(missing_field_reason(key));
  if (!it->is_string())
    return std::unexpected(invalid_type_reason(*it, "a string"));
  return it->get<std::string>();
}

// 5432 is returned; 70000 and -1 are integers out of range and quoted in the reason; "5432" in
// quotes is a wrong type. 0 passes here and is refused later as incomplete.
std::expected<std::uint16_t, std::string> port_field(const Json& object) {
  auto it = object.find("port");
  if (it == object.end())
    return std::unexpected(missing_field_reason("port"));
  // Compared in 64 bits before narrowing, as a bare cast would turn 70000 into 4464. The unsigned
  // test comes first so that a negative number is not read as a huge one.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xffff)
    return static_cast<std::uint16_t>(it->get<std::uint64_t>());
  if (it->is_number_integer())
    return std::unexpected(os::fill("invalid value: integer `{}`, expected u16", it->dump()));
  return std::unexpected(invalid_type_reason(*it, "u16"));
}

bool is_blank(const std::string& text) {
  return os::trim_unicode_whitespace(text).empty();
}

// A name beside the file that no earlier set-aside copy holds.
fs::path aside_path(const fs::path& file) {
  const std::string base = os::path_to_utf8(file) + "." + std::to_string(os::unix_millis());
  fs::path candidate = os::path_from_utf8(base + ".bad");
  std::error_code ec;
  // A second file set aside in the same millisecond gets -1 before .bad, then -2. symlink_status
  // does not follow links, so a dangling link also counts as a taken name.
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = os::path_from_utf8(base + "-" + std::to_string(n) + ".bad");
  return candidate;
}

// The two patterns let completing and creating word their failures differently. Secrets without a
// site identity fail at the first step, before the file is touched.
std::expected<void, std::string> store(const fs::path& file,
                                       const Secrets& secrets,
                                       os::FillPattern<1> not_serialized,
                                       os::FillPattern<1> not_stored) {
  auto text = secrets_to_json(secrets);
  if (!text)
    return os::with_context(not_serialized, text);
  if (auto w = os::write_file_atomic(file, *text, kSecretsMode); !w)
    return os::with_context(not_stored, w);
  return {};
}

// The file holds the backend's keys: one that others can read is closed to
// them as soon as the shell sees it, before anything else is done with it.
void keep_owner_only(const fs::path& file) {
  auto changed = os::make_owner_only(file);
  // An error is only logged and the load goes on; true means access was just narrowed and earns
  // one line; false stays silent, so later starts do not repeat it.
  if (!changed)
    log_startup(os::fill(kSecretsNotPrivate, os::path_text(file), changed.error()));
  else if (*changed)
    log_startup(os::fill(kSecretsMadePrivate, os::path_text(file)));
}

}  // namespace

// Two kinds of refusal: `inválida` carries a reason, for bad syntax, a wrong type or a missing
// field; `incompleta` names only the path, for a well-formed record with an unusable value.
std::expected<PostgresConfig, std::string> parse_postgres_config(std::string_view text,
                                                                 const fs::path& file) {
  // A loop, so two marks in a row are both dropped. parse_secrets has no such step, and a mark
  // there makes the file unreadable.
  while (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  const std::string shown = os::path_text(file);
  auto invalid = [&](const std::string& reason) {
    return std::unexpected(os::fill(kPostgresInvalid, shown, reason));
  };
  auto json = parse_strict_json(text, kPostgresKeys);
  if (!json)
    return invalid(json.error());
  if (!json->is_object())
    return invalid(invalid_type_reason(*json, "struct PostgresConfig"));
  PostgresConfig c;
  auto user = string_field(*json, "user");
  auto password = string_field(*json, "password");
  auto database = string_field(*json, "database");
  auto port = port_field(*json);
  // Fixes which fault is reported when there are several: user, password, database, then port.
  for (const auto* r : {&user, &password, &database}) {
    if (!*r)
      return invalid(r->error());
  }
  if (!port)
    return invalid(port.error());
  c.user = *user;
  c.password = *password;
  c.database = *database;
  c.port = *port;
  // The password is tested with empty(), not is_blank, because a single space counts as one.
  // Values are kept untrimmed: " u " stays as it is.
  if (is_blank(c.user) || c.password.empty() || is_blank(c.database) || c.port == 0)
    return std::unexpected(os::fill(kPostgresIncomplete, shown));
  return c;
}

std::expected<PostgresSettings, std::string> read_postgres_config() {
  auto programdata = os::get_env(kProgramDataVariable);
  // The lossy conversion alters invalid bytes, so a text that comes back unchanged is valid UTF-8.
  if (!programdata || os::utf8_lossy(*programdata) != *programdata)
    return std::unexpected(std::string(kNoProgramData));
  fs::path folder = os::path_from_utf8(*programdata) / kProgramDataFolder;
  fs::path file = folder / kPostgresFileName;
  auto bytes = read_whole_file(file);
  if (!bytes || os::utf8_lossy(*bytes) != *bytes)
    return std::unexpected(std::string(kPostgresMissing));
  auto config = parse_postgres_config(*bytes, file);
  if (!config)
    return std::unexpected(config.error());
  return PostgresSettings{*config, folder};
}

// Checks presence and type only: no length or hex rule, so a key such as "short" is kept as
// stored.
std::expected<Secrets, std::string> parse_secrets(std::string_view text) {
  auto json = parse_strict_json(text, kSecretsKeys);
  if (!json)
    return std::unexpected(json.error());
  if (!json->is_object())
    return std::unexpected(invalid_type_reason(*json, "struct Secrets"));
  auto jwt = string_field(*json, "jwt_secret");
  if (!jwt)
    return std::unexpected(jwt.error());
  auto admin = string_field(*json, "platform_admin_secret");
  if (!admin)
    return std::unexpected(admin.error());
  Secrets s{*jwt, *admin, std::nullopt};
  auto site = json->find("hybrid_site_id");
  // A number here refuses the whole record instead of reading as absent, so the caller sets the
  // file aside rather than writing a new identity over it.
  if (site != json->end() && !site->is_null()) {
    if (!site->is_string())
      return std::unexpected(invalid_type_reason(*site, "a string"));
    s.hybrid_site_id = site->get<std::string>();
  }
  return s;
}

std::expected<Secrets, std::string> load_or_create_secrets(const fs::path& app_data_dir) {
  const fs::path file = app_data_dir / kSecretsFileName;
  auto bytes = read_whole_file(file);
  // Done before parsing, so a file that turns out unusable is already narrowed when it is renamed
  // aside.
  if (bytes)
    keep_owner_only(file);
  std::optional<Secrets> stored;
  if (bytes) {
    if (auto parsed = parse_secrets(*bytes))
      stored = *parsed;
  }
  if (stored && stored->hybrid_site_id)
    return *stored;
  if (stored) {
    // The keys are kept. The rewrite holds just the three known fields, so any other member of the
    // old file is dropped.
    stored->hybrid_site_id = random_hex_secret(kSiteIdBytes);
    if (auto w = store(file, *stored, kSiteIdNotSerialized, kSiteIdNotStored); !w)
      return std::unexpected(w.error());
    return *stored;
  }

  // Whatever stands there could still hold the site identity: keep it aside.
  std::error_code ec;
  // True also for a file that exists but could not be read. On a first start nothing is there, and
  // no line is logged.
  if (fs::exists(fs::symlink_status(file, ec))) {
    fs::path aside = aside_path(file);
    // If the rename fails the function returns before store, which would otherwise replace the old
    // file.
    fs::rename(file, aside, ec);
    if (ec)
      return std::unexpected(os::fill(kSecretsNotStored, os::utf8_lossy(ec.message())));
    log_startup(os::fill(kSecretsSetAside, os::path_text(aside)));
  }
  Secrets fresh;
  fresh.jwt_secret = random_hex_secret(kKeyBytes);
  fresh.platform_admin_secret = random_hex_secret(kKeyBytes);
  fresh.hybrid_site_id = random_hex_secret(kSiteIdBytes);
  if (auto w = store(file, fresh, kSecretsNotSerialized, kSecretsNotStored); !w)
    return std::unexpected(w.error());
  return fresh;
}

std::string random_hex_secret(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  os::random_bytes(bytes);
  return hex_encode(bytes);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // High half first: 0xab gives 10 and 11, so "ab". 0x0f gives "0f", keeping its leading zero.
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

std::expected<std::string, std::string> secrets_to_json(const Secrets& secrets) {
  // Tests presence, not content: an empty identity is written as "".
  if (!secrets.hybrid_site_id)
    return std::unexpected(std::string(kIncompleteMissingField));
  return written_record_text(
      {{"jwt_secret", os::json_quote(secrets.jwt_secret)},
       {"platform_admin_secret", os::json_quote(secrets.platform_admin_secret)},
       {"hybrid_site_id", os::json_quote(*secrets.hybrid_site_id)}});
}

}  // namespace tarvelo
