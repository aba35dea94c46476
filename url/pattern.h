// URL patterns in the syntax of the WHATWG URL Pattern Standard, matched against URLs that the
// URL parser of url.h has parsed. Free of GTK and of the product.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url {

// The components of a pattern, each in the pattern syntax; a component left unset matches
// anything.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
};

// A compiled URL pattern. Every pattern that the standard rejects is refused. Of what it
// accepts, a pattern that needs group modifiers ("?", "+" or "*" after a group), "{...}"
// groups, non-ASCII group names, look-arounds, named groups, back-references or Unicode
// properties in a regular expression, or (in a pattern text) no "//" after the scheme is
// refused too, with "not supported" in the error. Everything else matches as the standard
// says; a component the pattern leaves out matches anything.
class UrlPattern {
 public:
  // A pattern text such as "http://:host([a-z]+):3000/*". There is no base URL, so the text
  // names its scheme.
  static std::expected<UrlPattern, std::string> parse(std::string_view text);
  static std::expected<UrlPattern, std::string> parse(const UrlPatternInit& init);

  // `url` is parsed with the URL parser first; an unparsable URL never matches.
  bool matches(std::string_view url) const;
  bool matches(const Url& url) const;
  // The text given to parse(); empty for a pattern made from components.
  const std::string& text() const { return text_; }

  struct Compiled;

 private:
  std::string text_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace url
