// URL patterns in the syntax of the WHATWG URL Pattern Standard, matched against URLs that the
// URL parser of url.h has parsed. Free of GTK and of the product.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url {

// A URL pattern in the WHATWG URL Pattern syntax, enough of it for
// "scheme://:name(regex):port/path*" style patterns: literal parts, named
// groups with a regular expression that must match the whole component, and
// "*". A component the pattern leaves out matches anything.
class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> parse(std::string_view text);

  // `url` is parsed with the URL parser first; an unparsable URL never matches.
  bool matches(std::string_view url) const;
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

  struct Compiled;

 private:
  std::string text_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace url
