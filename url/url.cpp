#include "url/url.h"

#include <array>

#include "url/host_parser.h"

namespace url {
namespace {

using detail::EncodeSet;

constexpr int kEof = -1;

struct SchemePort {
  std::string_view scheme;
  int port;  // -1: none
};
constexpr std::array<SchemePort, 6> kSpecial{{
    {"ftp", 21},
    {"file", -1},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.scheme == scheme) {
      return true;
    }
  }
  return false;
}

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int to_lower(int c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_alpha(static_cast<int>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// Whether `s` starts with a drive letter followed by its end, '/', '\', '?' or '#'.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
    return false;
  }
  if (s.size() == 2) {
    return true;
  }
  char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, as do all tabs and newlines.
std::u32string preprocess(std::string_view input) {
  std::u32string cps = detail::to_code_points(input);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && cps[begin] <= 0x20) {
    ++begin;
  }
  while (end > begin && cps[end - 1] <= 0x20) {
    --end;
  }
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (cps[i] != '\t' && cps[i] != '\n' && cps[i] != '\r') {
      out.push_back(cps[i]);
    }
  }
  return out;
}

void encode_code_point(int c, EncodeSet set, std::string& out) {
  std::string utf8;
  detail::append_utf8(static_cast<char32_t>(c), utf8);
  detail::percent_encode(utf8, set, out);
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.scheme == scheme && s.port >= 0) {
      return static_cast<std::uint16_t>(s.port);
    }
  }
  return std::nullopt;
}

bool Url::is_special() const {
  return special_scheme(scheme_);
}

std::string Url::path() const {
  if (opaque_path_) {
    return *opaque_path_;
  }
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::host_and_port() const {
  if (!host_) {
    return "";
  }
  return port_ ? *host_ + ":" + std::to_string(*port_) : *host_;
}

std::string Url::search() const {
  return query_ && !query_->empty() ? "?" + *query_ : "";
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : "";
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme_ == "file" || !is_special()) {
    return "null";
  }
  return scheme_ + "://" + host_and_port();
}

void Url::serialize() {
  href_ = scheme_ + ":";
  if (host_) {
    href_ += "//";
    if (has_credentials()) {
      href_ += username_;
      if (!password_.empty()) {
        href_ += ':';
        href_ += password_;
      }
      href_ += '@';
    }
    href_ += *host_;
    if (port_) {
      href_ += ':';
      href_ += std::to_string(*port_);
    }
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    href_ += "/.";
  }
  href_ += path();
  if (query_) {
    href_ += '?';
    href_ += *query_;
  }
  if (fragment_) {
    href_ += '#';
    href_ += *fragment_;
  }
}

// The basic URL parser's state machine, without a state override.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : in_(std::move(input)), base_(base) {}

  std::expected<Url, std::string> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<int>(in_[i]) : kEof;
  }
  std::u32string_view from_pointer() const {
    std::size_t from = static_cast<std::size_t>(p_);
    return from < in_.size() ? std::u32string_view(in_).substr(from) : std::u32string_view();
  }
  bool special() const { return special_scheme(url_.scheme_); }
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

  void copy_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  // '?' opens an empty query and '#' an empty fragment; answers whether `c` was either.
  bool begin_query_or_fragment(int c) {
    if (c == '?') {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment_ = "";
      state_ = State::kFragment;
    } else {
      return false;
    }
    return true;
  }
  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) {
      path.pop_back();
    }
  }

  std::u32string in_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::kSchemeStart;
  std::u32string buffer_;
  std::string segment_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::expected<Url, std::string> Parser::run() {
  for (;; ++p_) {
    const int c = at(p_);
    switch (state_) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer_.push_back(static_cast<char32_t>(to_lower(c)));
          state_ = State::kScheme;
        } else {
          state_ = State::kNoScheme;
          --p_;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(static_cast<char32_t>(to_lower(c)));
        } else if (c == ':') {
          url_.scheme_ = detail::to_utf8(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::kFile;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state_ = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::kSpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            state_ = State::kPathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path_ = "";
            state_ = State::kOpaquePath;
          }
        } else {
          buffer_.clear();
          state_ = State::kNoScheme;
          p_ = -1;
        }
        break;

      case State::kNoScheme:
        if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
          return std::unexpected("relative URL without a usable base");
        }
        if (base_->has_opaque_path()) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state_ = State::kFragment;
        } else {
          state_ = base_->scheme_ != "file" ? State::kRelative : State::kFile;
          --p_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::kRelative;
          --p_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kRelative:
        url_.scheme_ = base_->scheme_;
        if (is_slash(c)) {
          state_ = State::kRelativeSlash;
        } else {
          copy_base_authority();
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (!begin_query_or_fragment(c) && c != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::kPath;
            --p_;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::kAuthority;
        } else {
          copy_base_authority();
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/') {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --p_;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen_) {
            buffer_.insert(0, U"%40");
          }
          at_sign_seen_ = true;
          for (char32_t cp : buffer_) {
            if (cp == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            encode_code_point(static_cast<int>(cp), EncodeSet::kUserinfo,
                              password_token_seen_ ? url_.password_ : url_.username_);
          }
          buffer_.clear();
        } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (at_sign_seen_ && buffer_.empty()) {
            return std::unexpected("credentials without a host");
          }
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::kHost;
        } else {
          buffer_.push_back(static_cast<char32_t>(c));
        }
        break;

      case State::kHost: {
        const bool ends_host = c == kEof || is_slash(c) || c == '?' || c == '#';
        if ((c == ':' && !inside_brackets_) || ends_host) {
          if (buffer_.empty() && (c == ':' || special())) {
            return std::unexpected("missing host");
          }
          auto host = detail::parse_host(detail::to_utf8(buffer_), !special());
          if (!host) {
            return std::unexpected("invalid host");
          }
          url_.host_ = std::move(host);
          buffer_.clear();
          if (ends_host) {
            state_ = State::kPathStart;
            --p_;
          } else {
            state_ = State::kPort;
          }
        } else {
          if (c == '[') {
            inside_brackets_ = true;
          } else if (c == ']') {
            inside_brackets_ = false;
          }
          buffer_.push_back(static_cast<char32_t>(c));
        }
        break;
      }

      case State::kPort:
        if (is_digit(c)) {
          buffer_.push_back(static_cast<char32_t>(c));
        } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer_) {
              port = port * 10 + (d - '0');
              if (port > 65535) {
                return std::unexpected("port out of range");
              }
            }
            auto fallback = default_port(url_.scheme_);
            if (fallback && *fallback == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::kPathStart;
          --p_;
        } else {
          return std::unexpected("invalid port");
        }
        break;

      case State::kFile:
        url_.scheme_ = "file";
        url_.host_ = "";
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (!begin_query_or_fragment(c) && c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.segments_.clear();
            }
            state_ = State::kPath;
            --p_;
          }
        } else {
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->segments_.empty() &&
                is_normalized_windows_drive_letter(base_->segments_[0])) {
              url_.segments_.push_back(base_->segments_[0]);
            }
          }
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter is the path's first segment, not a host.
            segment_ = detail::to_utf8(buffer_);
            buffer_.clear();
            state_ = State::kPath;
          } else if (buffer_.empty()) {
            url_.host_ = "";
            state_ = State::kPathStart;
          } else {
            auto host = detail::parse_host(detail::to_utf8(buffer_), false);
            if (!host) {
              return std::unexpected("invalid host");
            }
            if (*host == "localhost") {
              host->clear();
            }
            url_.host_ = std::move(host);
            buffer_.clear();
            state_ = State::kPathStart;
          }
        } else {
          buffer_.push_back(static_cast<char32_t>(c));
        }
        break;

      case State::kPathStart:
        if (special()) {
          state_ = State::kPath;
          if (c != '/' && c != '\\') {
            --p_;
          }
        } else if (!begin_query_or_fragment(c) && c != kEof) {
          state_ = State::kPath;
          if (c != '/') {
            --p_;
          }
        }
        break;

      case State::kPath:
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          const bool slash = is_slash(c);
          if (is_double_dot(segment_)) {
            shorten_path();
            if (!slash) {
              url_.segments_.emplace_back();
            }
          } else if (is_single_dot(segment_)) {
            if (!slash) {
              url_.segments_.emplace_back();
            }
          } else {
            if (url_.scheme_ == "file" && url_.segments_.empty() && segment_.size() == 2 &&
                is_alpha(segment_[0]) && (segment_[1] == ':' || segment_[1] == '|')) {
              segment_[1] = ':';
            }
            url_.segments_.push_back(std::move(segment_));
          }
          segment_.clear();
          begin_query_or_fragment(c);
        } else {
          encode_code_point(c, EncodeSet::kPath, segment_);
        }
        break;

      case State::kOpaquePath:
        if (begin_query_or_fragment(c)) {
          // Entered the query or fragment.
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost to trimming.
          int next = at(p_ + 1);
          *url_.opaque_path_ += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          encode_code_point(c, EncodeSet::kC0Control, *url_.opaque_path_);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url_.fragment_ = "";
          state_ = State::kFragment;
        } else if (c != kEof) {
          encode_code_point(c, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery,
                            *url_.query_);
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          encode_code_point(c, EncodeSet::kFragment, *url_.fragment_);
        }
        break;
    }
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) {
      break;
    }
  }
  url_.serialize();
  return std::move(url_);
}

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
  return Parser(preprocess(input), base).run();
}

}  // namespace url
