/*
 * Compiles URL patterns into one matcher per URL component and tests parsed URLs against them. A
 * whole pattern text is tokenized leniently and cut into component strings by ConstructorParser,
 * while a UrlPatternInit arrives already cut. Both then go through compile(), which tokenizes each
 * component strictly and has ComponentParser turn it into literal, wildcard and regex segments.
 * Fixed text is canonicalised on the way, so that matching can compare it byte for byte with the
 * parts of a parsed URL. Failures travel as strings in std::expected, with context added on the
 * way up.
 */
#include "url/pattern.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "url/host_parser.h"

namespace url {
namespace {

using Result = std::expected<std::string, std::string>;

constexpr std::size_t kComponentCount = 8;
// The order is a contract by position: compile() addresses its texts by number (0 protocol, 3
// hostname, 4 port, 6 search, 7 hash), and matches() lists the URL's values in the same order.
constexpr std::array<std::string_view, kComponentCount> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

// Longer component values are never handed to std::regex: its matcher recurses per
// character and a hostile page address could exhaust the stack. Real hosts and ports are far
// shorter; a refusal is the safe answer.
constexpr std::size_t kMaxRegexInput = 1024;

// Returning std::unexpected rather than an expected lets functions with different value types
// return this directly.
std::unexpected<std::string> unsupported(std::string_view what) {
  return std::unexpected(std::string(what) + " are not supported");
}

bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_name_start(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool is_name_part(char32_t c) {
  return is_name_start(c) || is_ascii_digit(c);
}

// ---------------------------------------------------------------------------
// Tokens

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  // A '+' or '?'. The '*' has its own type because it is either a wildcard or a modifier,
  // depending on what stands before it.
  OtherModifier,
  Asterisk,
  // Closes each successful token list, so the parsers can look at the current token without a
  // bounds check until they consume this one.
  End,
  // Produced under the lenient policy only.
  InvalidChar
};

struct Token {
  TokenType type;
  std::size_t index;  // where the token starts in the input
  // The text without its syntax: a Name loses the ':', a Regexp its outer parentheses, an
  // EscapedChar its backslash. To recover the source text, slice the input by `index` instead.
  std::u32string value;
};

// A pattern text splits leniently (a stray ':' or '(' is a plain character there); a
// component's pattern strictly.
enum class Policy { Strict, Lenient };

// Makes one pass in which each branch consumes input through add(). Under the strict policy the
// first error ends it. Under the lenient one the offending character becomes an InvalidChar and
// scanning goes on, except for non-ASCII group names, which fail under both.
std::expected<std::vector<Token>, std::string> tokenize(std::u32string_view input, Policy policy) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const std::size_t n = input.size();
  auto add = [&](TokenType type, std::size_t next, std::size_t value_at, std::size_t length) {
    // The token records the old `i`, so it must be pushed before `i` moves on.
    tokens.push_back({type, i, std::u32string(input.substr(value_at, length))});
    i = next;
  };
  // False when the error ends the tokenizing.
  auto error = [&](std::size_t next, std::size_t value_at) {
    if (policy == Policy::Strict)
      return false;
    add(TokenType::InvalidChar, next, value_at, next - value_at);
    return true;
  };
  while (i < n) {
    const char32_t c = input[i];
    if (c == '*' || c == '+' || c == '?' || c == '{' || c == '}') {
      TokenType type = c == '*'   ? TokenType::Asterisk
                       : c == '{' ? TokenType::Open
                       : c == '}' ? TokenType::Close
                                  : TokenType::OtherModifier;
      add(type, i + 1, i, 1);
      continue;
    }
    if (c == '\\') {
      if (i + 1 == n) {
        if (!error(i + 1, i))
          return std::unexpected("the pattern ends with a lone backslash");
        continue;
      }
      // The character after the backslash is taken whatever it is, so "\*" gives a plain '*' and
      // not an Asterisk.
      add(TokenType::EscapedChar, i + 2, i + 1, 1);
      continue;
    }
    if (c == ':') {
      std::size_t end = i + 1;
      for (; end < n; ++end) {
        // Tested before the name rules, so ":café" is refused as a whole instead of ending quietly
        // as the name "caf".
        if (input[end] >= 0x80)
          return unsupported("non-ASCII group names");
        if (!(end == i + 1 ? is_name_start(input[end]) : is_name_part(input[end])))
          break;
      }
      if (end == i + 1) {
        if (!error(i + 1, i))
          return std::unexpected("':' without a group name");
        continue;
      }
      add(TokenType::Name, end, i + 1, end - i - 1);
      continue;
    }
    if (c == '(') {
      const std::size_t start = i + 1;
      std::size_t at = start;
      // Starts at 1 for the '(' already seen. Inner parentheses are allowed only as "(?", as in
      // "(?:a|b)".
      std::size_t depth = 1;
      const char* failure = nullptr;
      while (at < n) {
        const char32_t d = input[at];
        if (d >= 0x80) {
          failure = "a non-ASCII character in a regular expression";
        } else if (at == start && d == '?') {
          failure = "a regular expression that starts with '?'";
        } else if (d == '\\') {
          if (at + 1 == n || input[at + 1] >= 0x80) {
            failure = "a bad escape in a regular expression";
          } else {
            // Skipping both characters keeps "\)" from closing the group and "\(" from opening
            // one.
            at += 2;
            continue;
          }
        } else if (d == ')') {
          if (--depth == 0) {
            ++at;
            break;
          }
        } else if (d == '(') {
          ++depth;
          if (at + 1 == n || input[at + 1] != '?')
            failure = "a capturing group inside a regular expression";
        }
        if (failure)
          break;
        ++at;
      }
      if (!failure && depth != 0)
        failure = "an unbalanced parenthesis";
      // Here `at` is one past the closing ')', so this difference is the length of the body and
      // cannot wrap below zero. For "()" it is 0.
      if (!failure && at - start - 1 == 0)
        failure = "an empty regular expression";
      if (failure) {
        // Lenient mode consumes only the '(' itself, and the body is then scanned again as
        // ordinary tokens.
        if (!error(start, i))
          return std::unexpected(std::string("the pattern has ") + failure);
        continue;
      }
      // For "(ab)" at position 0, `start` is 1 and `at` is 4, so the value has length 2 and holds
      // "ab".
      add(TokenType::Regexp, at, start, at - start - 1);
      continue;
    }
    add(TokenType::Char, i + 1, i, 1);
  }
  tokens.push_back({TokenType::End, n, {}});
  return tokens;
}

// ---------------------------------------------------------------------------
// Canonicalising the fixed text of each component as the URL parser would

using Encoder = Result (*)(std::string_view);

// The URL Standard drops these three characters from its input. Encoders that call percent_encode
// or parse_host directly bypass the URL parser, so they need this step themselves.
std::string without_tab_or_newline(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r')
      out += c;
  }
  return out;
}

std::unexpected<std::string> invalid(std::string_view what, std::string_view text) {
  return std::unexpected("invalid " + std::string(what) + " \"" + std::string(text) + "\"");
}

// Hangs a dummy host on the scheme to get a complete URL, then reads the scheme back, so the URL
// parser itself decides what is valid and how it is spelled.
Result canonical_protocol(std::string_view value) {
  // ComponentParser encodes a group's prefix even when it is empty, so an encoder has to accept
  // empty text. An error here would reject each pattern with a group in this component.
  if (value.empty())
    return "";
  // URL parsing trims leading spaces and controls and drops tabs and newlines, so a scheme holding
  // them could pass if they were not refused first. The `c >= 0` test excludes bytes from 0x80 up
  // where char is signed.
  if (std::any_of(value.begin(), value.end(), [](char c) { return c >= 0 && c <= ' '; }))
    return invalid("scheme", value);
  auto parsed = url::parse(std::string(value) + "://dummy.invalid/");
  if (!parsed)
    return invalid("scheme", value);
  return parsed->scheme();
}

// Serves both the username and the password, and cannot fail.
Result canonical_username(std::string_view value) {
  std::string out;
  detail::percent_encode(value, detail::EncodeSet::kUserinfo, out);
  return out;
}

// The host parser in its host state for a special URL: the host ends at a '/', '?', '#' or
// '\'; a ':' outside brackets is a port, which a host pattern cannot hold.
Result canonical_hostname(std::string_view value) {
  // Empty text must succeed here, since the empty buffer below counts as an invalid host.
  if (value.empty())
    return "";
  std::string buffer;
  bool in_brackets = false;
  for (char c : without_tab_or_newline(value)) {
    if (c == ':' && !in_brackets)
      return invalid("host", value);
    // What follows the delimiter is dropped: "a.com/x" gives "a.com". Text that starts with a
    // delimiter leaves the buffer empty and fails.
    if (c == '/' || c == '?' || c == '#' || c == '\\')
      break;
    in_brackets = c == '[' ? true : c == ']' ? false : in_brackets;
    buffer += c;
  }
  auto host = buffer.empty() ? std::nullopt : detail::parse_host(buffer, false);
  if (!host)
    return invalid("host", value);
  return *host;
}

// Checks character by character instead of parsing, because a group may split the address and
// leave only a piece of it here. Letters are lowered to match the serialized form: "[::FF" becomes
// "[::ff".
Result canonical_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    bool hex = is_ascii_digit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f') ||
               (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':')
      return invalid("IPv6 host", value);
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The port state: the leading digits are the port, whatever follows them.
Result canonical_port(std::string_view value) {
  if (value.empty())
    return "";
  // `number` below is a view into this string, so the string has to stay alive and unchanged until
  // the result is copied out.
  std::string s = without_tab_or_newline(value);
  std::size_t digits = 0;
  while (digits < s.size() && is_ascii_digit(static_cast<unsigned char>(s[digits])))
    ++digits;
  std::string_view number = std::string_view(s).substr(0, digits);
  // Stops at the last digit, so "0080" becomes "80" and "000" becomes "0".
  while (number.size() > 1 && number.front() == '0')
    number.remove_prefix(1);
  // The length test comes before std::stoul, which therefore sees at most five digits and cannot
  // overflow. "65535" passes and "65536" fails.
  if (number.empty() || number.size() > 5 || std::stoul(std::string(number)) > 65535)
    return invalid("port", value);
  return std::string(number);
}

// The path state of a special URL, where '?' and '#' are path characters.
Result canonical_pathname(std::string_view value) {
  // Also guards the call to front() below, which needs a non-empty view.
  if (value.empty())
    return "";
  const bool leading_slash = value.front() == '/';
  std::string input = "https://dummy.invalid";
  // Text without a leading slash gets "/-" in front, and the same two characters are cut off at
  // the end: "foo" is parsed as "/-foo" and comes back as "foo". The '-' also keeps a leading ".."
  // from being read as a dot segment.
  input += leading_slash ? "" : "/-";
  // '?' and '#' are encoded by hand because the parser would start a query or fragment at them.
  // Spaces and controls are encoded because the parser would trim them at the end of its input:
  // "/a " has to become "/a%20".
  for (char c : without_tab_or_newline(value)) {
    if (c == '?')
      input += "%3F";
    else if (c == '#')
      input += "%23";
    else if (c >= 0 && c <= ' ')
      detail::percent_encode(std::string_view(&c, 1), detail::EncodeSet::kPath, input);
    else
      input += c;
  }
  auto parsed = url::parse(input);
  if (!parsed)
    return invalid("path", value);
  std::string path = parsed->path();
  return leading_slash ? path : path.substr(2);
}

Result canonical_opaque_pathname(std::string_view value) {
  std::string s = without_tab_or_newline(value);
  // Text from the first '?' or '#' on is dropped. With neither present, find_first_of returns npos
  // and the whole string stays.
  s = s.substr(0, s.find_first_of("?#"));
  std::string out;
  detail::percent_encode(s, detail::EncodeSet::kC0Control, out);
  return out;
}

Result canonical_search(std::string_view value) {
  std::string out;
  detail::percent_encode(without_tab_or_newline(value), detail::EncodeSet::kSpecialQuery, out);
  return out;
}

Result canonical_hash(std::string_view value) {
  std::string out;
  detail::percent_encode(without_tab_or_newline(value), detail::EncodeSet::kFragment, out);
  return out;
}

// ---------------------------------------------------------------------------
// Component patterns

struct Options {
  std::string delimiter;  // "" or one character
  std::string prefix;     // "" or one character
};

// These three objects live for the whole program, which allows ComponentParser and compile() to
// hold references to them.
const Options kDefaultOptions{"", ""};
// With '.' as delimiter, ":sub" in a host matches a single label and does not run over a dot.
const Options kHostnameOptions{".", ""};
// In "/books/:id" the last '/' becomes the prefix of the group, so the segments are "/books", "/"
// and the group.
const Options kPathnameOptions{"/", "/"};

// One piece of a compiled component. Groups carry no modifiers, so a group's prefix and
// suffix are plain literals beside it.
struct Segment {
  // A Wildcard is matched without std::regex, so the length limit on regex input does not apply to
  // it.
  enum class Kind { Literal, Wildcard, Group };
  Kind kind = Kind::Literal;
  std::string literal;
  // Null for the other kinds. Copies of a segment share the one compiled expression.
  std::shared_ptr<const std::regex> regex;  // for Group
};

struct ComponentMatcher {
  // In source order; together they must consume the whole value. An empty list matches only an
  // empty value, which is how a component given as "" works.
  std::vector<Segment> segments;
};

std::string escape_regexp(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
      out += '\\';
    out += c;
  }
  return out;
}

// Expressions whose meaning depends on the text around the group are not matched faithfully
// group by group; escapes that the standard's Unicode mode rejects are errors.
std::expected<void, std::string> check_regexp(std::string_view re) {
  // "(?<" covers look-behinds as well as named groups. "(?:" passes.
  if (re.find("(?=") != std::string_view::npos || re.find("(?!") != std::string_view::npos ||
      re.find("(?<") != std::string_view::npos) {
    return unsupported("look-arounds and named groups in a regular expression");
  }
  for (std::size_t i = 0; i + 1 < re.size(); ++i) {
    if (re[i] != '\\')
      continue;
    // Stepping over the escaped character keeps pairs aligned: in "\\1" the second backslash is
    // consumed, so the '1' is not taken for a back-reference.
    const char e = re[++i];
    if ((e >= '1' && e <= '9') || e == 'k')
      return unsupported("back-references in a regular expression");
    if (e == 'p' || e == 'P')
      return unsupported("Unicode properties in a regular expression");
    if (std::string_view("^$\\.*+?()[]{}|/-dDwWsSbBfnrtv0cxu").find(e) == std::string_view::npos)
      return std::unexpected("invalid escape \\" + std::string(1, e) + " in a regular expression");
  }
  return {};
}

std::expected<std::shared_ptr<const std::regex>, std::string> compile_regexp(
    const std::string& text) {
  if (auto checked = check_regexp(text); !checked)
    return std::unexpected(checked.error());
  // std::regex reports bad syntax by throwing. The exception is turned into an error string here,
  // so callers deal with std::expected alone.
  try {
    return std::make_shared<const std::regex>("(?:" + text + ")",
                                              std::regex::ECMAScript | std::regex::optimize);
  } catch (const std::regex_error& e) {
    return std::unexpected("invalid regular expression (" + text + "): " + e.what());
  }
}

// Parses one component's pattern into segments, canonicalising its fixed text with `encode`.
class ComponentParser {
 public:
  // Keeps references to the tokens and options, which must outlive the parser. An instance serves
  // for one parse(), since that moves the result out.
  ComponentParser(const std::vector<Token>& tokens, Encoder encode, const Options& options)
      : tokens_(tokens), encode_(encode), options_(options) {
    // Gives "[^\.]+?" for hosts, "[^\/]+?" for paths and "[^]+?" where the delimiter is empty.
    // add_group() rewrites the last form for std::regex.
    segment_wildcard_ = "[^" + escape_regexp(options.delimiter) + "]+?";
  }

  // Each round tries a Char, a Name and a Regexp in that order, so "/:id(\d+)" is taken as one
  // prefixed group in a single round. A round without a group adds one fixed character to
  // `pending_`, or ends the pattern.
  std::expected<ComponentMatcher, std::string> parse() {
    while (index_ < tokens_.size()) {
      const Token* ch = take(TokenType::Char);
      const Token* name = take(TokenType::Name);
      const Token* regexp = take(TokenType::Regexp);
      // A '*' is a wildcard only when no name or expression came before it. In ":id*" it stays in
      // place and is refused below as a modifier.
      if (!name && !regexp)
        regexp = take(TokenType::Asterisk);
      if (name || regexp) {
        std::string prefix = ch ? detail::to_utf8(ch->value) : "";
        // Only the component's own prefix character belongs to the group. Anything else, such as
        // the 'p' in "http*", is the end of the preceding fixed text.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Fixed text has to become a segment before the group does, or the segments would be out
        // of source order.
        if (auto r = flush_pending(); !r)
          return std::unexpected(r.error());
        if (next_is(TokenType::OtherModifier) || next_is(TokenType::Asterisk))
          return unsupported("group modifiers");
        if (auto r = add_group(prefix, name, regexp); !r)
          return std::unexpected(r.error());
        continue;
      }
      const Token* fixed = ch ? ch : take(TokenType::EscapedChar);
      if (fixed) {
        // Characters are gathered and encoded as one run, because an encoder such as the host
        // parser needs the run and not single characters.
        pending_ += detail::to_utf8(fixed->value);
        continue;
      }
      if (next_is(TokenType::Open))
        return unsupported("\"{...}\" groups");
      if (auto r = flush_pending(); !r)
        return std::unexpected(r.error());
      // What can remain besides End is a '}' or a '+' or '?' with no group before it, as in "a+".
      if (!take(TokenType::End)) {
        return std::unexpected("unexpected '" + detail::to_utf8(tokens_[index_].value) +
                               "' (escape it with '\\')");
      }
    }
    return std::move(out_);
  }

 private:
  bool next_is(TokenType type) const { return tokens_[index_].type == type; }
  // Returns the current token and moves on only if the type fits, otherwise leaves the position
  // alone. The pointer stays valid because the token list is not modified.
  const Token* take(TokenType type) {
    if (!next_is(type))
      return nullptr;
    return &tokens_[index_++];
  }

  std::expected<void, std::string> add_literal(const std::string& text) {
    auto encoded = encode_(text);
    if (!encoded)
      return std::unexpected(encoded.error());
    // An empty literal would match anywhere and consume nothing, so no segment is stored for it.
    if (!encoded->empty())
      out_.segments.push_back({Segment::Kind::Literal, std::move(*encoded), nullptr});
    return {};
  }

  std::expected<void, std::string> flush_pending() {
    if (pending_.empty())
      return {};
    auto r = add_literal(pending_);
    pending_.clear();
    return r;
  }

  // Picks the expression by how the group was written: a bare name gets the delimiter-bound
  // wildcard, '*' gets ".*", and parentheses supply their own text.
  std::expected<void, std::string> add_group(const std::string& prefix,
                                             const Token* name_token,
                                             const Token* regexp_token) {
    std::string regexp;
    if (!regexp_token)
      regexp = segment_wildcard_;
    else if (regexp_token->type == TokenType::Asterisk)
      regexp = ".*";
    else
      regexp = detail::to_utf8(regexp_token->value);
    // Unnamed groups are numbered from "0". A written name cannot start with a digit, so the two
    // kinds do not collide. Names serve only to detect repeats and are not kept in the matcher.
    std::string name =
        name_token ? detail::to_utf8(name_token->value) : std::to_string(next_numeric_name_++);
    if (std::find(names_.begin(), names_.end(), name) != names_.end())
      return std::unexpected("repeated group name \"" + name + "\"");
    names_.push_back(name);
    if (auto r = add_literal(prefix); !r)
      return r;
    // An explicit "(.*)" arrives here too and is treated just like '*'.
    if (regexp == ".*") {
      out_.segments.push_back({Segment::Kind::Wildcard, {}, nullptr});
    } else {
      // "[^]" is any character in the standard's expressions; std::regex spells it so.
      auto re = compile_regexp(regexp == "[^]+?" ? "[\\s\\S]+?" : regexp);
      if (!re)
        return std::unexpected(re.error());
      out_.segments.push_back({Segment::Kind::Group, {}, std::move(*re)});
    }
    return {};
  }

  const std::vector<Token>& tokens_;
  Encoder encode_;
  const Options& options_;
  std::string segment_wildcard_;
  ComponentMatcher out_;
  std::string pending_;
  std::vector<std::string> names_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

std::expected<ComponentMatcher, std::string> compile_component(std::string_view text,
                                                               Encoder encode,
                                                               const Options& options) {
  auto tokens = tokenize(detail::to_code_points(text), Policy::Strict);
  if (!tokens)
    return std::unexpected(tokens.error());
  return ComponentParser(*tokens, encode, options).parse();
}

// A value over the limit counts as no match, not as an error.
bool regex_whole(const std::regex& re, std::string_view s) {
  if (s.size() > kMaxRegexInput)
    return false;
  return std::regex_match(s.begin(), s.end(), re);
}

// True when the segments from `k` on consume exactly all of `s`, backtracking where a segment can
// end in several places. With "/", a wildcard and ".png" against "/x.png", the wildcard first
// tries "", which fails, and then "x", which leaves ".png" for the literal.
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
      // The bound is inclusive so that the wildcard may take everything and leave an empty rest,
      // which a following group may still accept.
      for (std::size_t n = 0; n <= s.size(); ++n) {
        if (match_from(segs, k + 1, s.substr(n)))
          return true;
      }
      return false;
    case Segment::Kind::Group:
      if (k + 1 == segs.size())
        return regex_whole(*seg.regex, s);
      // Tries the longest piece first. Starting at size + 1 and decrementing in the test visits 3,
      // 2, 1, 0 for three characters, with no unsigned wrap at zero. Since only a yes or no is
      // returned, the order affects speed and not the result.
      for (std::size_t n = s.size() + 1; n-- > 0;) {
        if (regex_whole(*seg.regex, s.substr(0, n)) && match_from(segs, k + 1, s.substr(n)))
          return true;
      }
      return false;
  }
  return false;
}

bool matches_component(const ComponentMatcher& m, std::string_view value) {
  return match_from(m.segments, 0, value);
}

// One matching special scheme is enough, so "*" and "http*" count as special.
bool matches_special_scheme(const ComponentMatcher& protocol) {
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](std::string_view s) { return matches_component(protocol, s); });
}

// ---------------------------------------------------------------------------
// Splitting a pattern text into components

class ConstructorParser {
 public:
  explicit ConstructorParser(std::u32string input) : input_(std::move(input)) {}

  std::expected<UrlPatternInit, std::string> parse() {
    auto tokens = tokenize(input_, Policy::Lenient);
    if (!tokens)
      return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::End) {
        // No scheme separator was found, so the text is reread from its start as a hash, search or
        // path.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix())
            change_state(State::Hash, 1);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else
            change_state(State::Pathname, 0);
          index_ += increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set(State::Hostname);
          index_ += increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (tokens_[index_].type == TokenType::Open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      // Separators inside braces do not split the text; tokens are skipped until a Close.
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      if (auto r = step(); !r)
        return std::unexpected(r.error());
      index_ += increment_;
    }
    // A host given without a port means no explicit port, so the component has to be empty instead
    // of falling back to "*".
    if (result_.hostname && !result_.port)
      result_.port = "";
    return result_;
  }

 private:
  // The order of the values matters: change_state() compares them with >= to find components that
  // were jumped over.
  enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
  };

  std::expected<void, std::string> step() {
    switch (state_) {
      case State::Init:
        if (is(':'))
          rewind_and_set(State::Protocol);
        break;
      case State::Protocol:
        if (is(':')) {
          std::string protocol = component_text();
          // Compiled here only to learn whether the scheme is special; compile() builds the
          // matcher that is kept.
          auto matcher = compile_component(protocol, canonical_protocol, kDefaultOptions);
          if (!matcher)
            return std::unexpected("protocol: " + matcher.error());
          protocol_special_ = matches_special_scheme(*matcher);
          // Without "//" a special scheme's host would follow the ':' directly, and any
          // other scheme has a path there: neither names a host clearly.
          if (!(is('/', 1) && is('/', 2)))
            return unsupported("pattern texts without \"//\" after the scheme");
          // Skips the ':' and both slashes.
          change_state(State::Authority, 3);
        }
        break;
      case State::Authority:
        // Looks ahead without storing anything. An '@' before the end of the authority means
        // credentials come first, and either way the text is reread from its start.
        if (is('@'))
          rewind_and_set(State::Username);
        else if (is('/') || is_search_prefix() || is_hash_prefix())
          rewind_and_set(State::Hostname);
        break;
      case State::Username:
        if (is(':'))
          change_state(State::Password, 1);
        else if (is('@'))
          change_state(State::Hostname, 1);
        break;
      case State::Password:
        if (is('@'))
          change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // A ':' inside brackets belongs to an IPv6 address and does not start the port.
        if (is('['))
          ++ipv6_depth_;
        else if (is(']'))
          --ipv6_depth_;
        else if (is(':') && ipv6_depth_ == 0)
          change_state(State::Port, 1);
        else
          end_of_host_or_port();
        break;
      case State::Port:
        end_of_host_or_port();
        break;
      case State::Pathname:
        if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_hash_prefix())
          change_state(State::Hash, 1);
        break;
      case State::Search:
        if (is_hash_prefix())
          change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return {};
  }

  void end_of_host_or_port() {
    // The '/' is part of the path, so nothing is skipped, while the '?' and '#' below are dropped
    // as separators.
    if (is('/'))
      change_state(State::Pathname, 0);
    else if (is_search_prefix())
      change_state(State::Search, 1);
    else if (is_hash_prefix())
      change_state(State::Hash, 1);
  }

  const Token& token_at(std::size_t i) const {
    // Clamps to the End token, so looking ahead for "//" near the end of the text stays within the
    // list.
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }

  // A character, escaped or not, counts as a separator here: an escape does not keep a '?'
  // or ':' inside a component of a pattern text.
  bool is(char32_t c, std::size_t ahead = 0) const {
    const Token& t = token_at(index_ + ahead);
    return t.value.size() == 1 && t.value[0] == c &&
           (t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
            t.type == TokenType::InvalidChar);
  }

  bool is_hash_prefix() const { return is('#'); }

  // A '?' right after a group is that group's modifier, not the start of a query.
  bool is_search_prefix() const {
    if (is('?'))
      return true;
    // An unescaped '?' is an OtherModifier token, which is() does not accept. In "/a?x" it follows
    // a plain character and starts the query. In "/:id?x" it follows a name and stays in the path,
    // where ComponentParser refuses it.
    if (tokens_[index_].value != U"?")
      return false;
    if (index_ == 0)
      return true;
    TokenType before = token_at(index_ - 1).type;
    return before != TokenType::Name && before != TokenType::Regexp && before != TokenType::Close &&
           before != TokenType::Asterisk;
  }

  std::string component_text() const {
    // Slices the original input by token positions, because the token values have lost their ':',
    // parentheses and backslashes, which the strict tokenizing of this component needs.
    std::size_t start = token_at(component_start_).index;
    return detail::to_utf8(
        std::u32string_view(input_).substr(start, tokens_[index_].index - start));
  }

  std::optional<std::string>* field(State s) {
    switch (s) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        // Init, Authority and Done hold no component of their own.
        return nullptr;
    }
  }

  void change_state(State next, std::size_t skip) {
    // Must run first, while `component_start_` and `index_` still enclose the component being
    // left.
    if (auto* f = field(state_))
      *f = component_text();
    if (state_ != State::Init && next != State::Done) {
      const bool before_host = state_ == State::Protocol || state_ == State::Authority ||
                               state_ == State::Username || state_ == State::Password;
      const bool before_path = before_host || state_ == State::Hostname || state_ == State::Port;
      if (before_host && next >= State::Port && !result_.hostname)
        result_.hostname = "";
      if (before_path && next >= State::Search && !result_.pathname)
        result_.pathname = protocol_special_ ? "/" : "";
      if ((before_path || state_ == State::Pathname) && next == State::Hash && !result_.search)
        result_.search = "";
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }

  // Unlike change_state(), stores no text, since the same tokens are about to be read again.
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  State state_ = State::Init;
  std::size_t index_ = 0;
  // Token position where the current component begins, and the target of rewind().
  std::size_t component_start_ = 0;
  // Reset to 1 for each token. State changes and rewinds set it to 0, because they have already
  // placed `index_` on the next token to read.
  std::size_t increment_ = 1;
  std::size_t group_depth_ = 0;
  int ipv6_depth_ = 0;
  bool protocol_special_ = false;
};

bool is_ipv6_pattern(std::string_view host) {
  // The length test covers the access to host[1].
  return host.size() >= 2 &&
         (host[0] == '[' || ((host[0] == '{' || host[0] == '\\') && host[1] == '['));
}

std::string without_prefix(std::string s, char c) {
  if (!s.empty() && s.front() == c)
    s.erase(0, 1);
  return s;
}

}  // namespace

struct UrlPattern::Compiled {
  std::array<ComponentMatcher, kComponentCount> components;
};

namespace {

std::expected<std::shared_ptr<const UrlPattern::Compiled>, std::string> compile(
    const UrlPatternInit& init) {
  // An absent component becomes "*" and matches anything, whereas one present but empty matches
  // only an empty value.
  std::array<std::string, kComponentCount> text = {
      init.protocol.value_or("*"), init.username.value_or("*"), init.password.value_or("*"),
      init.hostname.value_or("*"), init.port.value_or("*"),     init.pathname.value_or("*"),
      init.search.value_or("*"),   init.hash.value_or("*")};
  if (init.protocol && init.protocol->ends_with(':'))
    text[0].pop_back();
  text[6] = without_prefix(text[6], '?');
  text[7] = without_prefix(text[7], '#');
  // Must follow the removal of the ':' above, since it compares the scheme as plain text. With
  // "https" and "443" the port becomes "", the form a parsed URL has for its default port. A
  // scheme with a wildcard is left alone.
  if (std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), text[0]) != kSpecialSchemes.end() &&
      default_port(text[0]) && text[4] == std::to_string(*default_port(text[0]))) {
    text[4] = "";
  }

  auto compiled = std::make_shared<UrlPattern::Compiled>();
  auto& c = compiled->components;
  // Has to be known before the table below is built, because it selects the path encoder and
  // delimiter. An invalid protocol counts as not special here, and the loop reports its error at
  // index 0.
  const bool special = [&] {
    auto protocol = compile_component(text[0], canonical_protocol, kDefaultOptions);
    return protocol && matches_special_scheme(*protocol);
  }();
  struct Step {
    Encoder encode;
    const Options& options;
  };
  const std::array<Step, kComponentCount> steps = {{
      {canonical_protocol, kDefaultOptions},
      {canonical_username, kDefaultOptions},
      {canonical_username, kDefaultOptions},
      {is_ipv6_pattern(text[3]) ? canonical_ipv6_hostname : canonical_hostname, kHostnameOptions},
      {canonical_port, kDefaultOptions},
      {special ? canonical_pathname : canonical_opaque_pathname,
       special ? kPathnameOptions : kDefaultOptions},
      {canonical_search, kDefaultOptions},
      {canonical_hash, kDefaultOptions},
  }};
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    auto m = compile_component(text[i], steps[i].encode, steps[i].options);
    if (!m) {
      return std::unexpected(std::string(kComponentNames[i]) + " \"" + text[i] +
                             "\": " + m.error());
    }
    c[i] = std::move(*m);
  }
  return compiled;
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return std::unexpected("URL pattern \"" + std::string(text) + "\": " + why);
  };
  auto init = ConstructorParser(detail::to_code_points(text)).parse();
  if (!init)
    return fail(init.error());
  // Only the text form insists on a scheme. The overload taking a UrlPatternInit lets an absent
  // one match any.
  if (!init->protocol)
    return fail("the pattern names no scheme");
  auto compiled = compile(*init);
  if (!compiled)
    return fail(compiled.error());
  UrlPattern p;
  p.text_ = std::string(text);
  p.compiled_ = std::move(*compiled);
  return p;
}

std::expected<UrlPattern, std::string> UrlPattern::parse(const UrlPatternInit& init) {
  auto compiled = compile(init);
  if (!compiled)
    return std::unexpected("URL pattern: " + compiled.error());
  UrlPattern p;
  p.compiled_ = std::move(*compiled);
  return p;
}

bool UrlPattern::matches(std::string_view address) const {
  auto parsed = url::parse(address);
  // An address that does not parse matches no pattern.
  return parsed && matches(*parsed);
}

bool UrlPattern::matches(const Url& u) const {
  // A pattern that holds nothing compiled matches nothing.
  if (!compiled_)
    return false;
  // The order must follow kComponentNames. An absent query or fragment is read as "", so it
  // matches the same patterns as an empty one.
  const std::array<std::string, kComponentCount> values = {
      u.scheme(),
      u.username(),
      u.password(),
      u.hostname(),
      u.port_string(),
      u.path(),
      u.query().value_or(std::string()),
      u.fragment().value_or(std::string()),
  };
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    if (!matches_component(compiled_->components[i], values[i]))
      return false;
  }
  return true;
}

}  // namespace url
