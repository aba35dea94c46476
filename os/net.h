// TCP connections and name resolution.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// Connects and closes at once; blocks until the system answers.
bool tcp_connect(std::string_view ipv4, std::uint16_t port);
// Connects and closes, giving up after `limit`.
bool tcp_connect_timeout(std::string_view ip, std::uint16_t port, std::chrono::milliseconds limit);
// Addresses of `host` as text (IPv4 and IPv6), in the resolver's order.
std::expected<std::vector<std::string>, std::string> resolve_host(std::string_view host,
                                                                  std::uint16_t port);

// The address's bytes in network order when the text is an IPv4 address in
// dotted-quad form (or an IPv6 address) as the system reads one; nothing
// otherwise.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

}  // namespace os
