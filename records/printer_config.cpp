/*
 * Converts printer settings between JSON and ConfigImpresoraLocal and carries them to and from
 * disk. Both accepted shapes, object and array, are reduced to four pointers and checked by
 * from_fields, so they share one set of type rules and reasons. A read runs from read_whole_file
 * through parse_printer_config to deserialize_printer_config, and a failure at any step ends as an
 * empty optional. A save builds the indented text with printer_config_to_json and hands it to
 * write_record_file, while the compact form is built separately through printer_config_value.
 */
#include "records/printer_config.h"

#include <array>

#include "os/text.h"
#include "records/record_json.h"

namespace tarvelo {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kPrinterName = "printer_name";
constexpr std::string_view kPaperSize = "paper_size";
constexpr std::string_view kCutPaper = "cut_paper";
constexpr std::string_view kOpenDrawer = "open_drawer";
// Serves twice: as the keys that parse_strict_json refuses to see repeated, and, by its size, as
// the upper limit of the array form. A new field also needs a place in from_fields, in its callers
// and in both writers.
constexpr std::array<std::string_view, 4> kKeys = {kPrinterName, kPaperSize, kCutPaper,
                                                   kOpenDrawer};

constexpr std::string_view kExpectedRecord = "a ConfigImpresoraLocal object or array";
constexpr std::string_view kExpectedLength = "an array of 1 to 4 elements";
constexpr std::string_view kExpectedString = "a string";
constexpr std::string_view kExpectedBoolean = "a boolean";

template <class T>
using Read = std::expected<T, std::string>;

Read<std::string> required_string(const Json& v) {
  if (!v.is_string())
    return std::unexpected(invalid_type_reason(v, kExpectedString));
  return v.get<std::string>();
}

// Two layers: the expected tells whether the type was acceptable, the optional inside it whether a
// value was given. A null pointer and a JSON null both succeed with an empty optional; the number
// 80 is an error.
Read<std::optional<std::string>> optional_string(const Json* v) {
  if (v == nullptr || v->is_null())
    return std::nullopt;
  if (!v->is_string())
    return std::unexpected(invalid_type_reason(*v, kExpectedString));
  return v->get<std::string>();
}

Read<std::optional<bool>> optional_boolean(const Json* v) {
  if (v == nullptr || v->is_null())
    return std::nullopt;
  if (!v->is_boolean())
    return std::unexpected(invalid_type_reason(*v, kExpectedBoolean));
  return v->get<bool>();
}

// The four fields as found, in order; nullptr for a missing one.
Read<ConfigImpresoraLocal> from_fields(const Json* name, std::array<const Json*, 3> rest) {
  if (name == nullptr)
    return std::unexpected(missing_field_reason(kPrinterName));
  // Fields are checked in order and the first failure is returned, so ["E",{},"true"] complains
  // about the map and does not reach the string.
  auto printer_name = required_string(*name);
  if (!printer_name)
    return std::unexpected(printer_name.error());
  auto paper_size = optional_string(rest[0]);
  if (!paper_size)
    return std::unexpected(paper_size.error());
  auto cut_paper = optional_boolean(rest[1]);
  if (!cut_paper)
    return std::unexpected(cut_paper.error());
  auto open_drawer = optional_boolean(rest[2]);
  if (!open_drawer)
    return std::unexpected(open_drawer.error());
  // The star removes just the expected layer. For the three optional fields an optional remains,
  // so none passes through unchanged.
  return ConfigImpresoraLocal{*std::move(printer_name), *std::move(paper_size), *cut_paper,
                              *open_drawer};
}

// Keeps a missing key apart from a null one: nullptr for the first, a pointer to a null value for
// the second. For printer_name that decides between "missing field" and "invalid type: null". The
// pointer refers into `object` and is valid only as long as that element is.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Yields JSON text as WrittenField wants it: 80mm comes out with its quotes, none as a bare null.
std::string optional_literal(const std::optional<std::string>& v) {
  return v ? os::json_quote(*v) : "null";
}

std::string optional_literal(const std::optional<bool>& v) {
  return v ? (*v ? "true" : "false") : "null";
}

}  // namespace

std::expected<ConfigImpresoraLocal, std::string> deserialize_printer_config(const Json& value) {
  if (value.is_object()) {
    return from_fields(
        member(value, kPrinterName),
        {member(value, kPaperSize), member(value, kCutPaper), member(value, kOpenDrawer)});
  }
  if (value.is_array()) {
    // The empty array has to be caught here; otherwise at(0) would be nullptr and the reason would
    // speak of a missing field instead of the length.
    if (value.empty() || value.size() > kKeys.size())
      return std::unexpected(invalid_length_reason(value.size(), kExpectedLength));
    // Positions past the end become nullptr, just like missing keys: ["E"] gives one value and
    // three nullptr.
    auto at = [&](std::size_t i) { return i < value.size() ? &value[i] : nullptr; };
    return from_fields(at(0), {at(1), at(2), at(3)});
  }
  return std::unexpected(invalid_type_reason(value, kExpectedRecord));
}

std::expected<ConfigImpresoraLocal, std::string> parse_printer_config(std::string_view text) {
  // Repeated keys must be caught while parsing, since a finished JSON object holds each key once
  // and deserialize_printer_config could no longer see them.
  auto value = parse_strict_json(text, kKeys);
  if (!value)
    return std::unexpected(value.error());
  return deserialize_printer_config(*value);
}

std::string serialize_printer_config(const ConfigImpresoraLocal& config) {
  return os::json_dump(printer_config_value(config));
}

nlohmann::ordered_json printer_config_value(const ConfigImpresoraLocal& config) {
  using Ordered = nlohmann::ordered_json;
  // ordered_json keeps insertion order, so the assignments below fix the order of the output. A
  // plain nlohmann::json would sort the keys and put cut_paper first.
  Ordered value = Ordered::object();
  value[kPrinterName] = config.printer_name;
  // Both branches are wrapped in Ordered because the conditional operator needs a common type for
  // a string and a null.
  value[kPaperSize] = config.paper_size ? Ordered(*config.paper_size) : Ordered(nullptr);
  value[kCutPaper] = config.cut_paper ? Ordered(*config.cut_paper) : Ordered(nullptr);
  value[kOpenDrawer] = config.open_drawer ? Ordered(*config.open_drawer) : Ordered(nullptr);
  return value;
}

std::string printer_config_to_json(const ConfigImpresoraLocal& config) {
  return written_record_text({
      {kPrinterName, os::json_quote(config.printer_name)},
      {kPaperSize, optional_literal(config.paper_size)},
      {kCutPaper, optional_literal(config.cut_paper)},
      {kOpenDrawer, optional_literal(config.open_drawer)},
  });
}

std::filesystem::path printer_config_file(const std::filesystem::path& app_data_dir) {
  return app_data_dir / kPrinterConfigFileName;
}

std::optional<ConfigImpresoraLocal> read_printer_config(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text)
    return std::nullopt;
  auto config = parse_printer_config(*text);
  if (!config)
    return std::nullopt;
  return *std::move(config);
}

std::expected<void, std::string> save_printer_config(const std::filesystem::path& file,
                                                     const ConfigImpresoraLocal& config) {
  return write_record_file(file, printer_config_to_json(config));
}

}  // namespace tarvelo
