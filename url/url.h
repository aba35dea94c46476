// A parser of the WHATWG URL Standard: parsing against an optional base, serializing, and the
// components as that standard defines them. Free of GTK and of the product.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

class Url;

// Parses `input` (UTF-8; bytes that are not UTF-8 count as U+FFFD) as the standard's basic
// URL parser does, against `base` when given. The error is a short English reason.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// A parsed URL. Every accessor answers the serialized form of its component.
class Url {
 public:
  // The whole serialization.
  const std::string& href() const { return href_; }

  // Lower-cased, without ':'.
  std::string scheme() const { return scheme_; }
  // Percent-encoded as serialized.
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  // Serialized host: a lower-cased ASCII domain, dotted-decimal IPv4, bracketed IPv6, an
  // opaque host or "" (empty host). nullopt when the URL has no host.
  std::optional<std::string> host() const { return host_; }
  // nullopt when there is none; a port equal to the scheme's default is never kept.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialized path: the opaque path, or "/seg/seg..." (may be "" for non-special URLs).
  std::string path() const;
  // The segments of a non-opaque path (empty for opaque paths).
  const std::vector<std::string>& path_segments() const { return segments_; }
  // Without '?'; nullopt when null, "" when present and empty.
  std::optional<std::string> query() const { return query_; }
  // Without '#'; nullopt when null, "" when present and empty.
  std::optional<std::string> fragment() const { return fragment_; }
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // http, https, ws, wss, ftp or file.
  bool is_special() const;
  // Whether username or password is not empty.
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }
  // The serialized origin: "scheme://host[:port]" for tuple origins, "null" for opaque ones
  // (blob: URLs answer the origin of the URL in their path when it is http(s)).
  std::string origin() const;

  // Getters named after the standard's URL interface ("http:", "a:81", "?q", "#f").
  std::string protocol() const { return scheme_ + ":"; }
  std::string host_and_port() const;
  std::string hostname() const { return host_.value_or(""); }
  std::string port_string() const { return port_ ? std::to_string(*port_) : ""; }
  std::string pathname() const { return path(); }
  std::string search() const;
  std::string hash() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  friend std::expected<Url, std::string> parse(std::string_view input, const Url* base);

  // Rebuilds href_ from the components.
  void serialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;
  std::vector<std::string> segments_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// The host parser's domain step for special URLs (not strict): UTS #46 ToASCII as the standard
// configures it, then failure on an empty result or on a forbidden domain code point.
// `domain` is UTF-8, already percent-decoded.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

// The standard's percent-decode: "%" and two hex digits become that byte;
// anything else, malformed escapes included, stays as it is.
std::string percent_decode(std::string_view input);

// The scheme's default port (80 for http...), nullopt for schemes without one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace url
