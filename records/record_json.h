// What the record files and the pages' argument values have in common: a
// strict JSON reader, the reader's wording of a mismatch, the written forms,
// and the write that never leaves half a record behind.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvelo {

// Parses `text` as exactly one JSON value: JSON white space (blank, tab, line
// feed, carriage return) may stand around it, nothing else, so a leading
// byte-order mark fails. When the value is an object, a key of `unique_keys`
// that occurs twice in it (compared after unescaping) fails too; other keys may
// repeat and the last one wins. Bytes that are not UTF-8 fail.
std::expected<nlohmann::json, std::string> parse_strict_json(
    std::string_view text,
    std::span<const std::string_view> unique_keys);

// The reader's description of a value that is not what was expected, e.g.
// `invalid type: string "true", expected a boolean`. One wording for the
// records and for the command arguments.
std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected);
std::string missing_field_reason(std::string_view field);
std::string invalid_length_reason(std::size_t length, std::string_view expected);

struct WrittenField {
  std::string_view key;
  std::string value;  // already JSON text
};
// The written form of a record: "{", one line per field with a two-space
// indent, "}" as the last byte, lines joined by a single line feed.
std::string written_record_text(std::initializer_list<WrittenField> fields);

// The whole file as bytes; nothing when it is missing, a folder or unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// Creates the file's folder with its parents, then replaces the file's content
// through a temporary file in the same folder that is flushed and renamed over
// it: an interrupted save leaves the old record or the new one, never a mix.
// The record keeps its mode and owner, and a link standing for it stays a
// link (os::write_file_atomic). The error is the system's text, without a prefix.
std::expected<void, std::string> write_record_file(const std::filesystem::path& file,
                                                   std::string_view text);

}  // namespace tarvelo
