#include "url/pattern.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace url {
namespace {

enum class Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
constexpr std::size_t kComponentCount = 8;

// One piece of a component pattern. Without modifiers a prefix ("/" before a
// group in a path) means the same as a literal, so plain pieces suffice.
struct Segment {
  enum class Kind { Literal, Wildcard, Group };
  Kind kind = Kind::Literal;
  std::string literal;
  std::shared_ptr<const std::regex> regex;  // for Group
};

// Longer component values are never handed to std::regex: its matcher
// recurses per character and a hostile page address could exhaust the stack.
// Real hosts and ports are far shorter; a refusal is the safe answer.
constexpr std::size_t kMaxRegexInput = 1024;

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_start(char c) {
  return is_ascii_alpha(c) || c == '_' || c == '$';
}
bool is_name_part(char c) {
  return is_name_start(c) || is_ascii_digit(c);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The whole component as one pattern: "*" for a component the text leaves out.
struct ComponentPattern {
  std::vector<Segment> segments;
};

std::string segment_wildcard_regex(Component c) {
  if (c == Component::Hostname)
    return "[^.]+?";
  if (c == Component::Pathname)
    return "[^/]+?";
  return "[\\s\\S]+?";
}

// Compiles one component's pattern text: literals (with "\" escapes), ":name",
// ":name(regex)", "(regex)" and "*". Modifiers and "{...}" are not needed by
// any table and are refused rather than misread.
std::expected<ComponentPattern, std::string> compile_component(std::string_view text,
                                                               Component component) {
  ComponentPattern out;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) {
      out.segments.push_back({Segment::Kind::Literal, std::move(literal), nullptr});
      literal.clear();
    }
  };
  auto add_group = [&](std::string regex_text) -> std::expected<void, std::string> {
    flush();
    try {
      auto re = std::make_shared<const std::regex>("(?:" + regex_text + ")",
                                                   std::regex::ECMAScript | std::regex::optimize);
      out.segments.push_back({Segment::Kind::Group, {}, std::move(re)});
    } catch (const std::regex_error& e) {
      return std::unexpected("invalid regular expression (" + regex_text + "): " + e.what());
    }
    return {};
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size())
        return std::unexpected("pattern ends with a lone backslash");
      literal += text[i + 1];
      i += 2;
      continue;
    }
    if (c == '*') {
      flush();
      out.segments.push_back({Segment::Kind::Wildcard, {}, nullptr});
      ++i;
      continue;
    }
    if (c == '{' || c == '}' || c == '+' || c == '?') {
      return std::unexpected(std::string("unsupported pattern syntax '") + c + "'");
    }
    std::optional<std::string> regex_text;
    bool named = false;
    if (c == ':' && i + 1 < text.size() && is_name_start(text[i + 1])) {
      named = true;
      ++i;
      while (i < text.size() && is_name_part(text[i]))
        ++i;
    } else if (c != '(') {
      literal += c;
      ++i;
      continue;
    }
    if (i < text.size() && text[i] == '(') {
      // The regex runs to the matching ")", skipping escapes and classes.
      std::size_t depth = 1;
      bool in_class = false;
      std::size_t j = i + 1;
      for (; j < text.size(); ++j) {
        char d = text[j];
        if (d == '\\') {
          ++j;
          continue;
        }
        if (in_class) {
          if (d == ']')
            in_class = false;
        } else if (d == '[') {
          in_class = true;
        } else if (d == '(') {
          ++depth;
        } else if (d == ')') {
          if (--depth == 0)
            break;
        }
      }
      if (j >= text.size())
        return std::unexpected("unbalanced parenthesis in pattern");
      regex_text = std::string(text.substr(i + 1, j - i - 1));
      if (regex_text->empty())
        return std::unexpected("empty regular expression in pattern");
      i = j + 1;
    }
    if (i < text.size() && (text[i] == '?' || text[i] == '+' || text[i] == '*')) {
      return std::unexpected("group modifiers are not supported");
    }
    if (!named && !regex_text)
      return std::unexpected("invalid group in pattern");
    if (auto r = add_group(regex_text.value_or(segment_wildcard_regex(component))); !r) {
      return std::unexpected(r.error());
    }
  }
  flush();
  return out;
}

bool is_wildcard(const ComponentPattern& p) {
  return p.segments.size() == 1 && p.segments[0].kind == Segment::Kind::Wildcard;
}

bool regex_whole(const std::regex& re, std::string_view s) {
  if (s.size() > kMaxRegexInput)
    return false;
  return std::regex_match(s.begin(), s.end(), re);
}

bool match_from(const std::vector<Segment>& segs, std::size_t k, std::string_view s) {
  if (k == segs.size())
    return s.empty();
  const Segment& seg = segs[k];
  switch (seg.kind) {
    case Segment::Kind::Literal:
      return s.starts_with(seg.literal) && match_from(segs, k + 1, s.substr(seg.literal.size()));
    case Segment::Kind::Wildcard:
      if (k + 1 == segs.size())
        return true;
      for (std::size_t n = 0; n <= s.size(); ++n) {
        if (match_from(segs, k + 1, s.substr(n)))
          return true;
      }
      return false;
    case Segment::Kind::Group:
      if (k + 1 == segs.size())
        return regex_whole(*seg.regex, s);
      // Greedy first, as the standard's generated expression would be.
      for (std::size_t n = s.size() + 1; n-- > 1;) {
        if (regex_whole(*seg.regex, s.substr(0, n)) && match_from(segs, k + 1, s.substr(n))) {
          return true;
        }
      }
      return false;
  }
  return false;
}

bool match_component(const ComponentPattern& p, std::string_view value) {
  return match_from(p.segments, 0, value);
}

// Canonicalises fixed text the way the URL parser would see it in an address,
// so that a literal host or port compares equal to a parsed one.
std::string canonical_literal(Component c, std::string_view text, std::string_view scheme) {
  switch (c) {
    case Component::Protocol:
      return ascii_lower(text);
    case Component::Hostname: {
      auto parsed = parse("https://" + std::string(text) + "/");
      if (parsed && parsed->host())
        return *parsed->host();
      return ascii_lower(text);
    }
    case Component::Port: {
      if (!text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit) &&
          text.size() <= 5) {
        unsigned long n = std::stoul(std::string(text));
        if (n <= 65535) {
          if (default_port(scheme) == n)
            return "";
          return std::to_string(n);
        }
      }
      return std::string(text);
    }
    default:
      return std::string(text);
  }
}

// Splits a constructor string into component texts. Components that the text
// leaves out stay unset; the caller fills them as the standard does.
struct Split {
  std::array<std::optional<std::string>, kComponentCount> parts;
};

// Finds `targets` in `s` from `from` on, skipping escapes and group regexes.
std::size_t find_outside_groups(std::string_view s, std::string_view targets, std::size_t from) {
  std::size_t depth = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0)
        --depth;
    } else if (depth == 0 && targets.find(c) != std::string_view::npos) {
      return i;
    }
  }
  return std::string_view::npos;
}

// A "?" or "+" right after a group, a name or "*" is a modifier in the
// standard, not the start of a query; such patterns are refused, not misread.
bool has_modifier(std::string_view s) {
  std::size_t depth = 0;
  bool after_group = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool was_after = after_group;
    after_group = false;
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0 && --depth == 0)
        after_group = true;
    } else if (depth > 0) {
      continue;
    } else if (c == '*') {
      after_group = true;
    } else if (c == ':' && i + 1 < s.size() && is_name_start(s[i + 1])) {
      while (i + 1 < s.size() && is_name_part(s[i + 1]))
        ++i;
      after_group = true;
    } else if ((c == '?' || c == '+') && was_after) {
      return true;
    }
  }
  return false;
}

std::expected<Split, std::string> split_constructor(std::string_view text) {
  if (has_modifier(text))
    return std::unexpected("group modifiers are not supported");
  Split out;
  auto at = [&](Component c) -> std::optional<std::string>& {
    return out.parts[static_cast<std::size_t>(c)];
  };
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return std::unexpected("pattern has no scheme");
  }
  std::string_view scheme = text.substr(0, colon);
  bool scheme_ok =
      scheme == "*" ||
      (is_ascii_alpha(scheme[0]) && std::all_of(scheme.begin(), scheme.end(), [](char c) {
         return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
       }));
  if (!scheme_ok)
    return std::unexpected("unsupported scheme in pattern");
  if (text.substr(colon + 1, 2) != "//") {
    return std::unexpected("pattern has no authority (\"//\")");
  }
  at(Component::Protocol) = std::string(scheme);
  std::size_t authority_start = colon + 3;
  std::size_t authority_end = find_outside_groups(text, "/?#", authority_start);
  if (authority_end == std::string_view::npos)
    authority_end = text.size();
  std::string_view authority = text.substr(authority_start, authority_end - authority_start);

  std::size_t at_sign = find_outside_groups(authority, "@", 0);
  if (at_sign != std::string_view::npos) {
    std::string_view creds = authority.substr(0, at_sign);
    std::size_t sep = find_outside_groups(creds, ":", 0);
    // ":name" opens a group, so only a ':' not followed by a name separates.
    while (sep != std::string_view::npos && sep + 1 < creds.size() &&
           is_name_start(creds[sep + 1])) {
      sep = find_outside_groups(creds, ":", sep + 1);
    }
    at(Component::Username) = std::string(creds.substr(0, sep));
    if (sep != std::string_view::npos)
      at(Component::Password) = std::string(creds.substr(sep + 1));
    authority = authority.substr(at_sign + 1);
  }

  std::size_t port_sep = std::string_view::npos;
  std::size_t depth = 0;
  std::size_t bracket = 0;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    char c = authority[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0)
        --depth;
    } else if (depth == 0 && c == '[') {
      ++bracket;
    } else if (depth == 0 && c == ']') {
      if (bracket > 0)
        --bracket;
    } else if (depth == 0 && bracket == 0 && c == ':' &&
               !(i + 1 < authority.size() && is_name_start(authority[i + 1]))) {
      port_sep = i;
      break;
    }
  }
  at(Component::Hostname) = std::string(authority.substr(0, port_sep));
  // An omitted port with a host given means the default port only.
  at(Component::Port) =
      port_sep == std::string_view::npos ? "" : std::string(authority.substr(port_sep + 1));

  std::string_view rest = text.substr(authority_end);
  std::size_t q = find_outside_groups(rest, "?#", 0);
  std::string_view path = rest.substr(0, q);
  if (!path.empty() || q != std::string_view::npos) {
    at(Component::Pathname) = std::string(path.empty() ? "/" : path);
  }
  if (q != std::string_view::npos) {
    rest = rest.substr(q);
    if (rest[0] == '?') {
      std::size_t h = find_outside_groups(rest, "#", 1);
      at(Component::Search) = std::string(rest.substr(1, h == std::string_view::npos ? h : h - 1));
      rest = h == std::string_view::npos ? std::string_view{} : rest.substr(h);
    } else {
      at(Component::Search) = "";
    }
    if (!rest.empty() && rest[0] == '#')
      at(Component::Hash) = std::string(rest.substr(1));
  }
  return out;
}

}  // namespace

struct UrlPattern::Compiled {
  std::array<ComponentPattern, kComponentCount> components;
};

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  auto split = split_constructor(text);
  if (!split)
    return std::unexpected("URL pattern \"" + std::string(text) + "\": " + split.error());
  auto compiled = std::make_shared<Compiled>();
  std::string scheme = ascii_lower(split->parts[0].value_or("*"));
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    auto component = static_cast<Component>(i);
    std::string part = split->parts[i].value_or("*");
    auto cp = compile_component(part, component);
    if (!cp)
      return std::unexpected("URL pattern \"" + std::string(text) + "\": " + cp.error());
    for (Segment& seg : cp->segments) {
      if (seg.kind == Segment::Kind::Literal) {
        // Hosts and ports only canonicalise as a whole; a literal beside a
        // group is lower-cased so that it can still meet a parsed host.
        bool whole = cp->segments.size() == 1;
        if (component == Component::Hostname && !whole) {
          seg.literal = ascii_lower(seg.literal);
        } else if (whole || component == Component::Protocol) {
          seg.literal = canonical_literal(component, seg.literal, scheme);
        }
      }
    }
    // A fixed port that is the scheme's default becomes "", matching the
    // parser, which drops it; an empty literal leaves no segment at all.
    std::erase_if(cp->segments, [](const Segment& s) {
      return s.kind == Segment::Kind::Literal && s.literal.empty();
    });
    compiled->components[i] = std::move(*cp);
  }
  UrlPattern p;
  p.text_ = std::string(text);
  p.compiled_ = std::move(compiled);
  return p;
}

bool UrlPattern::matches(std::string_view address) const {
  auto parsed = url::parse(address);
  return parsed && matches(*parsed);
}

bool UrlPattern::matches(const Url& u) const {
  if (!compiled_)
    return false;
  std::string port = u.port() ? std::to_string(*u.port()) : std::string();
  const std::array<std::string, kComponentCount> values = {
      std::string(u.scheme()),
      std::string(u.username()),
      std::string(u.password()),
      u.host().value_or(std::string()),
      port,
      std::string(u.path()),
      std::string(u.query().value_or(std::string())),
      std::string(u.fragment().value_or(std::string())),
  };
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const ComponentPattern& cp = compiled_->components[i];
    if (is_wildcard(cp))
      continue;
    if (!match_component(cp, values[i]))
      return false;
  }
  return true;
}

}  // namespace url
