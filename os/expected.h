// Failures travel as std::expected<T, std::string> whose error is the message
// for people; each caller that passes one on puts it into its own message.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "os/text.h"

namespace os {

// The failed result's message in the "{}" of `message`, as a failure of any
// type.
template <class T>
std::unexpected<std::string> with_context(FillPattern<1> message,
                                          const std::expected<T, std::string>& failed) {
  return std::unexpected(fill(message, failed.error()));
}

}  // namespace os
