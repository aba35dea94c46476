/*
 * Converts the role record between JSON text and ModoConfig, and moves that text to and from a
 * file. Reading runs read_whole_file, then parse_mode_config, and drops the reason for a failure;
 * saving runs mode_config_to_json, then write_record_file, and passes the error on. Parsing
 * returns at the first field that does not fit, so a partly filled record never reaches the
 * caller.
 */
#include "records/mode_config.h"

#include <array>

#include "os/text.h"
#include "records/record_json.h"

namespace tarvelo {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kModo = "modo";
constexpr std::string_view kServidor = "servidor";
constexpr std::string_view kPantallaCompleta = "pos_pantalla_completa";
// A new field must be listed here too: parse_strict_json refuses repeats of these names only, and
// a repeated unlisted key goes unnoticed.
constexpr std::array<std::string_view, 3> kKeys = {kModo, kServidor, kPantallaCompleta};

constexpr std::string_view kNoRecordText = "No se encontró la configuración de esta terminal.";
constexpr std::string_view kNotTerminalText = "Esta instalación no es una terminal.";
constexpr std::string_view kNotRecordText = "El texto no es una configuración de modo: {}";

std::expected<ModoConfig, std::string> not_record(std::string reason) {
  return std::unexpected(os::fill(kNotRecordText, reason));
}

}  // namespace

std::expected<ModoConfig, std::string> parse_mode_config(std::string_view text) {
  auto value = parse_strict_json(text, kKeys);
  if (!value)
    return not_record(value.error());
  if (!value->is_object())
    return not_record(invalid_type_reason(*value, "a ModoConfig object"));
  ModoConfig record;
  auto modo = value->find(kModo);
  if (modo == value->end())
    return not_record(missing_field_reason(kModo));
  if (!modo->is_string())
    return not_record(invalid_type_reason(*modo, "a string"));
  record.modo = modo->get<std::string>();
  // A missing key and null both leave nullopt, which is later written as null; "" becomes a
  // present, empty text and stays one through a save.
  if (auto servidor = value->find(kServidor); servidor != value->end() && !servidor->is_null()) {
    if (!servidor->is_string())
      return not_record(invalid_type_reason(*servidor, "a string"));
    record.servidor = servidor->get<std::string>();
  }
  // Unlike servidor, null is not excused here: a missing key keeps the default false, but null
  // fails the boolean check and refuses the whole record.
  if (auto pantalla = value->find(kPantallaCompleta); pantalla != value->end()) {
    if (!pantalla->is_boolean())
      return not_record(invalid_type_reason(*pantalla, "a boolean"));
    record.pos_pantalla_completa = pantalla->get<bool>();
  }
  return record;
}

std::string mode_config_to_json(const ModoConfig& record) {
  // The values go in as finished JSON text, so strings are quoted here while null, true and false
  // stay bare.
  return written_record_text({
      {kModo, os::json_quote(record.modo)},
      {kServidor, record.servidor ? os::json_quote(*record.servidor) : "null"},
      {kPantallaCompleta, record.pos_pantalla_completa ? "true" : "false"},
  });
}

std::filesystem::path mode_config_file(const std::filesystem::path& app_data_dir) {
  return app_data_dir / kModeConfigFileName;
}

std::optional<ModoConfig> read_mode_config(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text)
    return std::nullopt;
  auto record = parse_mode_config(*text);
  if (!record)
    return std::nullopt;
  return *std::move(record);
}

std::expected<void, std::string> save_mode_config(const std::filesystem::path& file,
                                                  const ModoConfig& record) {
  return write_record_file(file, mode_config_to_json(record));
}

std::expected<ModoConfig, std::string> require_terminal_role(
    const std::optional<ModoConfig>& record) {
  if (!record)
    return std::unexpected(std::string(kNoRecordText));
  if (record->modo != kTerminalRole)
    return std::unexpected(std::string(kNotTerminalText));
  return *record;
}

}  // namespace tarvelo
