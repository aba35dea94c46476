/*
 * Turns what a user typed into one canonical server address, then into an address with a local
 * IPv4, and tests whether it can be reached. normalize_server_address does the text rules without
 * network access; resolve_local_server expects its result and looks up names through the resolver
 * it is given. probe_server stands apart: it splits its text by hand, applies none of the address
 * rules, and reports every failure as false.
 */
#include "terminal/server_address.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "context/product.h"
#include "os/net.h"
#include "os/text.h"
#include "url/url.h"

namespace tarvelo {
namespace {

// The kE texts are the refusals of normalize_server_address, and the kR texts those of
// resolve_local_server, which also uses kE4.
constexpr std::string_view kE1 = "Escribí la dirección del servidor.";
constexpr std::string_view kE2 =
    "La dirección no es válida. Usá la IP o el nombre del servidor del local, o el enlace "
    "remoto de Tarvelo.";
constexpr std::string_view kE3 =
    "La dirección no puede incluir credenciales, parámetros ni fragmentos.";
constexpr std::string_view kE4 = "La dirección no tiene un servidor válido.";
constexpr std::string_view kE5 = "El enlace remoto de Tarvelo no tiene el formato esperado.";
constexpr std::string_view kE6 =
    "El servidor del local debe usar HTTP, el puerto 3000 y no incluir una ruta.";
constexpr std::string_view kE7 =
    "Por seguridad, una terminal sólo puede usar una dirección privada/local o el enlace "
    "remoto oficial de Tarvelo.";
constexpr std::string_view kR1 = "La dirección normalizada del servidor es inválida.";
constexpr std::string_view kR2 =
    "No se pudo resolver el nombre del servidor dentro de la red local.";
constexpr std::string_view kR3 = "El nombre del servidor no resolvió a ninguna dirección.";
constexpr std::string_view kR4 =
    "El nombre del servidor también resuelve a una dirección pública; no se guardó nada.";
constexpr std::string_view kR5 =
    "El nombre del servidor no tiene una dirección IPv4 local utilizable.";

// The one port accepted for a local server. It is written into every local address, so a user may
// leave it out.
constexpr std::uint16_t kLocalPort = 3000;

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Turns "[::1]" into "::1" and leaves a host without brackets as it is. The result is a view into
// the caller's text and must not outlive it.
std::string_view strip_brackets(std::string_view host) {
  if (!host.empty() && host.front() == '[')
    host.remove_prefix(1);
  if (!host.empty() && host.back() == ']')
    host.remove_suffix(1);
  return host;
}

bool is_ip(std::string_view text) {
  return os::parse_ipv4(text).has_value() || os::parse_ipv6(text).has_value();
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string local_address(std::string_view host) {
  return "http://" + os::ascii_lower(host) + ":" + std::to_string(kLocalPort);
}

// The remote link's path must be exactly "h/<32 hex digits>" between solidi.
std::optional<std::string> remote_link_identifier(std::string_view path) {
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  // The outer solidi are gone, so "/h/<id>/" splits here into "h" and the identifier. A further
  // solidus would stay in the second part and fail the hex check.
  auto slash = path.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  std::string_view first = path.substr(0, slash);
  std::string_view second = path.substr(slash + 1);
  if (first != "h" || second.size() != 32)
    return std::nullopt;
  if (!std::all_of(second.begin(), second.end(), is_hex_digit))
    return std::nullopt;
  return os::ascii_lower(second);
}

}  // namespace

std::string_view remote_link_host() {
  return kRemoteLinkHost;
}

bool is_official_remote_host(std::string_view host) {
  return os::ascii_iequals(host, remote_link_host());
}

// Text that is not an IP address gives false, so a host name never passes here.
bool is_private_or_local_ip(std::string_view ip) {
  if (auto v4 = os::parse_ipv4(ip)) {
    const auto& a = *v4;
    return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
           (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
  }
  if (auto v6 = os::parse_ipv6(ip)) {
    const auto& a = *v6;
    // Only ::1 matches: fifteen zero bytes and a final 1.
    bool loopback =
        std::all_of(a.begin(), a.end() - 1, [](std::uint8_t b) { return b == 0; }) && a[15] == 1;
    // The mask drops the lowest bit, so first bytes 0xfc and 0xfd both match. The next line keeps
    // the top two bits of the second byte, which covers fe80 to febf.
    bool unique_local = (a[0] & 0xfe) == 0xfc;
    bool link_local = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
    return loopback || unique_local || link_local;
  }
  return false;
}

bool is_local_host_name(std::string_view name) {
  std::string lowered = os::ascii_lower(name);
  std::string_view rest = lowered;
  if (rest.empty())
    return false;
  // A name with dots must end in ".local" and have something before it: "caja.local" goes on as
  // "caja", while "caja.com" and ".local" are refused.
  if (rest.find('.') != std::string_view::npos) {
    constexpr std::string_view kSuffix = ".local";
    if (rest.size() <= kSuffix.size() || !rest.ends_with(kSuffix))
      return false;
    rest.remove_suffix(kSuffix.size());
  }
  // Checks label by label. After a trailing or doubled dot the next label is empty and is refused,
  // as in "caja..local".
  while (true) {
    auto dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), is_label_char)) {
      return false;
    }
    if (dot == std::string_view::npos)
      return true;
    rest.remove_prefix(dot + 1);
  }
}

std::expected<std::string, std::string> normalize_server_address(std::string_view text) {
  std::string trimmed = os::trim_unicode_whitespace(text);
  if (trimmed.empty())
    return fail(kE1);
  if (trimmed.find("://") == std::string::npos)
    trimmed = "http://" + trimmed;

  auto parsed = url::parse(trimmed);
  if (!parsed)
    return fail(kE2);
  const url::Url& u = *parsed;
  // Comes before the split into remote and local, so it binds both kinds of address.
  if (!u.username().empty() || !u.password().empty() || u.query() || u.fragment()) {
    return fail(kE3);
  }
  auto host = u.host();
  if (!host || host->empty())
    return fail(kE4);

  // Must come before the local rules, which would refuse the link for its https scheme and its
  // path.
  if (is_official_remote_host(*host)) {
    auto id = remote_link_identifier(u.path());
    if (!id || u.scheme() != "https" || u.port())
      return fail(kE5);
    // Built anew from the checked parts, so typed capitals and extra solidi do not survive.
    return "https://" + std::string(remote_link_host()) + "/h/" + *id + "/";
  }

  std::string path = u.path();
  if (u.scheme() != "http" || (u.port() && *u.port() != kLocalPort) ||
      !(path.empty() || path == "/")) {
    return fail(kE6);
  }
  std::string_view bare = strip_brackets(*host);
  bool allowed;
  if (os::parse_ipv4(bare)) {
    allowed = is_private_or_local_ip(bare);
  } else if (os::parse_ipv6(bare)) {
    // An IPv6 literal is refused even when it is a local one.
    allowed = false;
  } else {
    allowed = is_local_host_name(bare);
  }
  if (!allowed)
    return fail(kE7);
  return local_address(bare);
}

HostResolver system_resolver() {
  return [](std::string_view host) { return os::resolve_host(host, kLocalPort); };
}

std::expected<std::string, std::string> resolve_local_server(std::string_view normalized,
                                                             const HostResolver& resolver) {
  auto parsed = url::parse(normalized);
  if (!parsed)
    return fail(kR1);
  auto host = parsed->host();
  if (!host || host->empty())
    return fail(kE4);
  // Neither the remote link nor an IP address needs a lookup, so both return unchanged. The range
  // of an IP is not judged here; normalize_server_address has done that.
  if (is_official_remote_host(*host))
    return std::string(normalized);
  std::string_view bare = strip_brackets(*host);
  if (is_ip(bare))
    return std::string(normalized);

  auto ips = resolver(bare);
  if (!ips)
    return fail(kR2);
  // Has to precede the all_of below, which is true for an empty list.
  if (ips->empty())
    return fail(kR3);
  if (!std::all_of(ips->begin(), ips->end(),
                   [](const std::string& ip) { return is_private_or_local_ip(ip); })) {
    return fail(kR4);
  }
  auto v4 = std::find_if(ips->begin(), ips->end(),
                         [](const std::string& ip) { return os::parse_ipv4(ip).has_value(); });
  if (v4 == ips->end())
    return fail(kR5);
  return "http://" + *v4 + ":" + std::to_string(kLocalPort);
}

bool probe_server(std::string_view text,
                  const HostResolver& resolver,
                  std::chrono::milliseconds limit) {
  std::string trimmed = os::trim_unicode_whitespace(text);
  std::string_view rest = trimmed;
  // Chosen before the scheme is cut off below, since nothing tells the two apart afterwards.
  std::uint16_t default_port = rest.starts_with("https://") ? 443 : kLocalPort;
  while (rest.starts_with("http://"))
    rest.remove_prefix(7);
  while (rest.starts_with("https://"))
    rest.remove_prefix(8);
  rest = rest.substr(0, rest.find('/'));

  std::string target(rest);
  if (target.find(':') == std::string::npos)
    target += ":" + std::to_string(default_port);

  // The last colon, so that "[::1]:3000" splits before the port and not inside the address.
  auto colon = target.rfind(':');
  std::string host = target.substr(0, colon);
  std::string_view port_text = std::string_view(target).substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be a number, so "3000x" fails. The upper bound also keeps the later cast
  // to 16 bits from changing the value.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return false;
  }

  std::string address;
  if (os::parse_ipv4(host)) {
    address = host;
  } else if (host.size() >= 2 && host.front() == '[' && host.back() == ']' &&
             os::parse_ipv6(strip_brackets(host))) {
    address = std::string(strip_brackets(host));
  } else {
    auto ips = resolver(host);
    if (!ips || ips->empty())
      return false;
    // Later addresses are not tried when this one does not answer. `limit` covers the connection
    // attempt, not the lookup before it.
    address = ips->front();
  }
  return os::tcp_connect_timeout(address, static_cast<std::uint16_t>(port), limit);
}

}  // namespace tarvelo
