// What the server-address tests share: the remote link's host, a terminal
// identifier and a resolver that answers from a table.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/server_address.h"

namespace tarvelo::server_address_testing {

inline const std::string kHost(remote_link_host());
inline const std::string kId = "0123456789abcdef0123456789abcdef";

inline HostResolver fake(std::map<std::string, std::vector<std::string>> table) {
  return [table](std::string_view host) -> std::expected<std::vector<std::string>, std::string> {
    auto it = table.find(std::string(host));
    if (it == table.end())
      return std::unexpected("no such host");
    return it->second;
  };
}

}  // namespace tarvelo::server_address_testing
