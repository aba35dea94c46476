/*
 * Turns a request path into a page or asset of the platform's own, with its content type and, for
 * HTML under a policy, its security header. The path becomes an ordered list of store keys, and
 * the first key the store answers supplies the body. The content type comes from the body's
 * leading bytes, then from the key's extension. For HTML, placeholders in the body become nonces,
 * and these go with the page's hashes into the matching policy directives, so body and header must
 * come from the same call. No state is kept between calls.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "os/text.h"
#include "platform/platform.h"
#include "platform/serve.h"
#include "url/url.h"

namespace platform {
namespace {

constexpr std::string_view kNotFound = "asset not found: ";
constexpr std::string_view kFallbackPage = "/index.html";

// Invalid UTF-8 (and malformed escapes left as they are) must not stop a lookup;
// it simply finds nothing, so the fallbacks still answer.
std::string percent_decode_lossy(std::string_view in) {
  return os::utf8_lossy(url::percent_decode(in));
}

// Looks only at leading bytes and answers an empty view when none match, which sends serve_asset
// on to the extension. Its answer wins over the extension, so a PNG stored under a ".jpg" key is
// served as image/png.
std::string_view sniff(std::string_view body) {
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  if (body.starts_with(kPng))
    return "image/png";
  if (body.starts_with("GIF87a") || body.starts_with("GIF89a"))
    return "image/gif";
  if (body.starts_with("\xff\xd8\xff"))
    return "image/jpeg";
  // The size test must come before substr, which throws when its start lies beyond the end of the
  // view.
  if (body.starts_with("RIFF") && body.size() >= 12 && body.substr(8, 4) == "WEBP")
    return "image/webp";
  if (body.starts_with("wOFF"))
    return "font/woff";
  if (body.starts_with("wOF2"))
    return "font/woff2";
  // Markup may follow a UTF-8 byte order mark and blank space, so both are skipped on a view; the
  // body itself is unchanged. An SVG that opens with an XML declaration is not matched here and
  // gets its type from its key.
  std::string_view text = body;
  if (text.starts_with("\xef\xbb\xbf"))
    text.remove_prefix(3);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  if (os::ascii_istarts_with(text, "<!doctype html") || os::ascii_istarts_with(text, "<html"))
    return "text/html";
  if (os::ascii_istarts_with(text, "<svg"))
    return "image/svg+xml";
  return {};
}

std::string_view mime_by_extension(std::string_view path) {
  struct Entry {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr std::array<Entry, 18> kTypes = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
  }};
  for (const Entry& e : kTypes)
    if (os::ascii_iends_with(path, e.ext))
      return e.mime;
  return {};
}

// Offsets into the policy text rather than copies, so that extend_csp can insert in place. For
// "script-src 'self' ; img-src *" the first entry has name_begin 0 and end 17, before the blank
// and the semicolon.
struct Directive {
  std::size_t name_begin;
  std::size_t end;  // just after the last non-blank character
  std::string name;
};

std::vector<Directive> directives(std::string_view csp) {
  std::vector<Directive> out;
  std::size_t pos = 0;
  while (pos <= csp.size()) {
    std::size_t semi = csp.find(';', pos);
    if (semi == std::string_view::npos)
      semi = csp.size();
    std::size_t b = pos;
    while (b < semi && std::isspace(static_cast<unsigned char>(csp[b])))
      ++b;
    std::size_t e = semi;
    while (e > b && std::isspace(static_cast<unsigned char>(csp[e - 1])))
      --e;
    // Empty pieces, as left by a trailing or doubled semicolon, give no entry.
    if (b < e) {
      std::size_t n = b;
      while (n < e && !std::isspace(static_cast<unsigned char>(csp[n])))
        ++n;
      // Names are lowered here so that callers can compare them exactly; the policy text keeps its
      // own case.
      out.push_back({b, e, os::ascii_lower(csp.substr(b, n - b))});
    }
    pos = semi + 1;
  }
  return out;
}

// Replaces each occurrence of `token` with a fresh nonce; answers the nonces in order.
std::vector<std::uint64_t> replace_placeholders(std::string& body,
                                                std::string_view token,
                                                const std::function<std::uint64_t()>& random64) {
  std::vector<std::uint64_t> nonces;
  std::size_t pos = 0;
  while ((pos = body.find(token, pos)) != std::string::npos) {
    std::uint64_t nonce = random64();
    std::string text = std::to_string(nonce);
    body.replace(pos, token.size(), text);
    // Steps past the inserted digits, so the search goes on in text not yet seen. Each occurrence
    // draws its own number.
    pos += text.size();
    nonces.push_back(nonce);
  }
  return nonces;
}

}  // namespace

std::string own_page_url(std::string_view relative) {
  while (relative.starts_with('/'))
    relative.remove_prefix(1);
  std::string out;
  out.append(kOwnScheme).append("://").append(kOwnHost).append("/").append(relative);
  return out;
}

// Example: "/docs/?x=1" loses its query and one trailing slash, then its leading slash, and gives
// "/docs", "/docs.html", "/docs/index.html" and "/index.html". The query is cut before decoding,
// so an escaped "%3F" stays part of the name.
std::vector<std::string> asset_candidates(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/'))
    path.remove_suffix(1);
  std::string p = percent_decode_lossy(path);
  // The root path "/" is empty by now and asks for the index page first.
  if (p.empty())
    p = "index.html";
  if (p.starts_with('/'))
    p.erase(0, 1);
  // The store's keys carry a leading "/", so every fallback is asked for in that
  // form; the last one is the splash page.
  return {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string(kFallbackPage)};
}

std::string extend_csp(std::string_view csp,
                       const std::vector<std::string>& script_sources,
                       const std::vector<std::string>& style_sources) {
  std::string out(csp);
  std::vector<Directive> found = directives(csp);
  // From the back, so earlier offsets stay valid.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const std::vector<std::string>* add = nullptr;
    if (it->name == "script-src")
      add = &script_sources;
    if (it->name == "style-src")
      add = &style_sources;
    // Only directives already in the policy grow: one that is absent is not created, and its
    // sources are dropped. A directive with nothing to add stays as it was.
    if (!add || add->empty())
      continue;
    std::string extra;
    for (const std::string& s : *add)
      extra.append(" ").append(s);
    out.insert(it->end, extra);
  }
  return out;
}

Result<ServedAsset> serve_asset(const AssetSource& assets,
                                std::string_view csp,
                                std::string_view path,
                                const std::function<std::uint64_t()>& random64) {
  // Calling an empty std::function throws, so a source without `get` is answered as not found
  // instead.
  if (!assets.get)
    return std::unexpected(std::string(kNotFound) + os::utf8_lossy(path));
  ServedAsset out;
  bool found = false;
  for (const std::string& key : asset_candidates(path)) {
    if (std::optional<std::string> body = assets.get(key)) {
      out.body = *std::move(body);
      out.key = key;
      found = true;
      break;
    }
  }
  if (!found)
    return std::unexpected(std::string(kNotFound) + os::utf8_lossy(path));

  std::string_view mime = sniff(out.body);
  // Judged by the key that answered, not the requested path: "/about" found as "/about.html"
  // counts as HTML.
  if (mime.empty())
    mime = mime_by_extension(out.key);
  if (mime.empty())
    mime = "application/octet-stream";
  out.mime_type = mime;

  // The key decides here, not the sniffed type. Other assets, and every asset when there is no
  // policy, leave with their body unaltered and an empty csp.
  if (!os::ascii_iends_with(out.key, ".html") || csp.empty())
    return out;

  std::vector<std::string> script_sources;
  std::vector<std::string> style_sources;
  bool has_script_src = false;
  bool has_style_src = false;
  for (const Directive& d : directives(csp)) {
    has_script_src = has_script_src || d.name == "script-src";
    has_style_src = has_style_src || d.name == "style-src";
  }
  auto nonce_source = [](std::uint64_t n) { return "'nonce-" + std::to_string(n) + "'"; };
  // Placeholders are replaced only when the policy has the directive that will carry their nonces;
  // otherwise they stay in the body as they are. A drawn 42 puts 42 in the page and 'nonce-42' in
  // the header.
  if (has_script_src) {
    for (std::uint64_t n : replace_placeholders(out.body, kScriptNoncePlaceholder, random64))
      script_sources.push_back(nonce_source(n));
  }
  if (has_style_src) {
    for (std::uint64_t n : replace_placeholders(out.body, kStyleNoncePlaceholder, random64))
      style_sources.push_back(nonce_source(n));
  }
  // Looked up under the answering key, so a request that fell back to "/index.html" gets that
  // page's hashes.
  if (assets.page_hashes) {
    for (const CspHash& h : assets.page_hashes(out.key))
      (h.kind == CspHash::Kind::Script ? script_sources : style_sources).push_back(h.source);
  }
  out.csp = extend_csp(csp, script_sources, style_sources);
  return out;
}

}  // namespace platform
