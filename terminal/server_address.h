// Where a terminal may send its window: the server-address rules and the
// reachability probe. Nothing here logs; the callers word what they show.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

// The host of the official remote link, a build setting.
std::string_view remote_link_host();

bool is_official_remote_host(std::string_view host);
// `ip` is an IPv4 address in dotted decimal or an IPv6 address without brackets.
bool is_private_or_local_ip(std::string_view ip);
bool is_local_host_name(std::string_view name);

// What the user typed, as "http://<ip or local name>:3000" or the official
// remote link; a Spanish message otherwise. No network access.
std::expected<std::string, std::string> normalize_server_address(std::string_view text);

// The system resolver's answer for a name: IP addresses as text, in its order,
// or a failure. Tests pass their own.
using HostResolver =
    std::function<std::expected<std::vector<std::string>, std::string>(std::string_view host)>;
HostResolver system_resolver();

// Replaces a local host name by its local IPv4 address; refuses names that
// also resolve to public addresses.
std::expected<std::string, std::string> resolve_local_server(
    std::string_view normalized,
    const HostResolver& resolver = system_resolver());

// One TCP connection attempt to the first address, bounded by `limit`.
bool probe_server(std::string_view text,
                  const HostResolver& resolver = system_resolver(),
                  std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

}  // namespace tarvelo
