// Text from the system is not always UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace os {

// Each byte sequence that is not UTF-8 becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Paths from and to UTF-8 text. Windows keeps paths in UTF-16, and there a
// path made from a std::string reads its bytes in the ANSI code page, not as
// UTF-8; on POSIX a path's bytes are kept as they are.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// A path as text for messages, logs and answers: utf8_lossy of its UTF-8.
std::string path_text(const std::filesystem::path& path);

// JSON text on one line. Bytes that are not UTF-8 in its strings are written
// as U+FFFD instead of ending the dump with an exception.
std::string json_dump(const nlohmann::json& value);
std::string json_dump(const nlohmann::ordered_json& value);
// `text` as one JSON string, quotes included, by the same rule.
std::string json_quote(std::string_view text);

// ASCII case only: other bytes stay as they are, whatever the locale (the
// window's toolkit sets the user's, and a Turkish one treats "i" apart).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// UTF-8 `text` with every C0 and C1 control character, DEL, U+2028 and U+2029
// written as \uXXXX, so that it stays on one line of a log whatever it holds.
std::string escape_control_characters(std::string_view text);

// At most `max_bytes` of `text`, cut before a character rather than inside it,
// with "…" after it when something was cut.
std::string cut_text(std::string_view text, std::size_t max_bytes);

// A whole message with a "{}" for each value, so that each message has one
// home that a search for its words finds. The number of "{}" must match the
// number of values: a mismatch does not compile.
template <std::size_t Count>
struct FillPattern {
  std::string_view text;

  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FillPattern(const S& pattern) : text(pattern) {
    std::size_t marks = 0;
    for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2))
      ++marks;
    if (marks != Count)
      throw "the pattern's {} and the values differ in number";
  }
};

std::string fill_pattern(std::string_view pattern, std::initializer_list<std::string_view> values);

// `pattern` with each "{}" replaced by the next value, as it is: a "{}" in a
// value stays.
template <class... Values>
std::string fill(std::type_identity_t<FillPattern<sizeof...(Values)>> pattern,
                 const Values&... values) {
  return fill_pattern(pattern.text, {std::string_view(values)...});
}

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case digits).
std::string percent_encode(std::string_view text);

}  // namespace os

namespace os {

// Removes every Unicode White_Space character at both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace os
