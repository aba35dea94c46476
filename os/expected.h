// Failures travel as std::expected<T, std::string> whose error is the message
// for people; each caller that passes one on puts its own context in front.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace os {

// `context` followed by the failed result's message, as a failure of any type.
template <class T>
std::unexpected<std::string> with_context(std::string_view context,
                                          const std::expected<T, std::string>& failed) {
  return std::unexpected(std::string(context) + failed.error());
}

}  // namespace os
