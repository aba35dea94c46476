/*
 * Reads JSON strictly, words the reasons for a mismatch, and writes record texts to disk.
 * parse_strict_json drives nlohmann's SAX parser, which calls StrictDomBuilder for each token; the
 * builder grows the tree and stops the parse by returning false once it has stored an error text.
 * The reason functions only format text, so the callers decide when a value is wrong. Writing
 * takes two steps: written_record_text lays out the fields, and write_record_file makes the folder
 * before the atomic write.
 */
#include "records/record_json.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "os/system.h"
#include "os/text.h"
#include "platform/platform.h"

namespace tarvelo {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNotJsonText = "El texto no es un JSON válido: {}";
constexpr std::string_view kByteOrderMarkText = "El texto empieza con una marca de orden de bytes.";
constexpr std::string_view kRepeatedKeyText = "Clave repetida: {}";

// Builds the value like nlohmann's own DOM parser, and stops at the first
// repeated key of `unique` in the outermost object.
class StrictDomBuilder {
 public:
  // Keeps only a view of the keys, so the array behind it must outlive the builder.
  explicit StrictDomBuilder(std::span<const std::string_view> unique) : unique_(unique) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    // A key arrives only inside an object, so one open container means the outermost object; the
    // same key repeated in a nested object passes. The set stores its own copy, which leaves `k`
    // free to be moved below.
    if (open_.size() == 1 && is_unique_key(k) && !seen_.insert(k).second) {
      error_ = os::fill(kRepeatedKeyText, k);
      return false;
    }
    // The key waits here until its value arrives and place() uses it.
    open_.back().key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = os::fill(kNotJsonText, e.what());
    return false;
  }

  // Moves the tree out, so it is meant for one call after a successful parse.
  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // `value` points into the tree owned by root_. It stays valid because a parent gets its next
  // element only after the child is closed and popped, so a growing array cannot move a container
  // that is still open.
  struct Open {
    Json* value;
    std::string key;
  };

  bool is_unique_key(std::string_view k) const {
    return std::find(unique_.begin(), unique_.end(), k) != unique_.end();
  }

  // Where the next value goes; nullptr for the root.
  Json* place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& parent = open_.back();
    if (parent.value->is_array()) {
      parent.value->push_back(std::move(v));
      return &parent.value->back();
    }
    // Finds or creates the slot and then overwrites it, which makes the last of several equal keys
    // win: {"x":1,"x":2} keeps 2. A repeated object is replaced as well, not merged.
    Json& slot = (*parent.value)[parent.key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  // The container is attached to its parent first and pushed afterwards; pushed earlier, it would
  // be taken for its own parent.
  bool open(Json&& container) {
    open_.push_back({place(std::move(container)), {}});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::span<const std::string_view> unique_;
  std::set<std::string, std::less<>> seen_;
  std::vector<Open> open_;
  Json root_;
  std::string error_;
};

std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return os::fill("boolean `{}`", v.dump());
    case Json::value_t::string:
      return os::fill("string {}",
                      os::json_quote(platform::quoted_value(v.get_ref<const std::string&>())));
    // The parser stores 7 as unsigned and -7 as signed; both are described as an integer.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return os::fill("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return os::fill("floating point `{}`", v.dump());
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_strict_json(
    std::string_view text,
    std::span<const std::string_view> unique_keys) {
  // nlohmann skips a leading byte-order mark on its own; a record may not have one.
  if (text.starts_with(kByteOrderMark))
    return std::unexpected(std::string(kByteOrderMarkText));
  StrictDomBuilder builder(unique_keys);
  bool ok = false;
  try {
    // With strict set, anything but white space after the value is an error, so `{} x` fails. The
    // result is also false when a callback stopped the parse.
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(os::fill(kNotJsonText, e.what()));
  }
  // Both a repeated key and a syntax error have left their text in the builder by now.
  if (!ok)
    return std::unexpected(builder.error());
  return builder.take();
}

std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected) {
  return os::fill("invalid type: {}, expected {}", describe_value(found), expected);
}

std::string missing_field_reason(std::string_view field) {
  return os::fill("missing field `{}`", field);
}

std::string invalid_length_reason(std::size_t length, std::string_view expected) {
  return os::fill("invalid length {}, expected {}", std::to_string(length), expected);
}

// Keys are quoted here, but values are inserted as they stand, so each must already be valid JSON
// text.
std::string written_record_text(std::initializer_list<WrittenField> fields) {
  std::string text = "{";
  // The first field follows a bare line feed and later ones a comma and line feed, so no comma
  // trails the last field. An empty list gives "{", a line feed and "}".
  const char* separator = "\n";
  for (const WrittenField& field : fields) {
    text += separator;
    text += "  " + os::json_quote(field.key) + ": " + field.value;
    separator = ",\n";
  }
  text += "\n}";
  return text;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  return os::read_regular_file(file);
}

std::expected<void, std::string> write_record_file(const std::filesystem::path& file,
                                                   std::string_view text) {
  std::error_code ec;
  std::filesystem::path dir = file.parent_path();
  // A bare file name has no parent path, so there is no folder to create.
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    // A folder that already exists leaves the code clear; only a real failure returns here, before
    // the record is touched.
    if (ec)
      return std::unexpected(ec.message());
  }
  return os::write_file_atomic(file, text);
}

}  // namespace tarvelo
