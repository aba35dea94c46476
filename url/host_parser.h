// The host parser and the percent-encoding shared by the URL parser's states.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// The percent-encode sets, each a superset of the one before (userinfo and the two query sets
// branch off path and query).
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Appends the UTF-8 bytes of `text` to `out`, percent-encoding each byte in `set`. Every
// byte >= 0x80 is in every set, so encoding byte by byte equals encoding code point by code
// point.
void percent_encode(std::string_view text, EncodeSet set, std::string& out);

// The host parser: the serialized host (domain, dotted IPv4, bracketed IPv6 or opaque host),
// nullopt on failure. `input` is UTF-8.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Appends code point `cp` as UTF-8.
void append_utf8(char32_t cp, std::string& out);
std::string to_utf8(std::u32string_view cps);
// Decodes UTF-8, each maximal ill-formed subsequence becoming U+FFFD.
std::u32string to_code_points(std::string_view in);

}  // namespace url::detail
