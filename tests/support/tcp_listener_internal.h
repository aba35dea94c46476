// What each system supplies to the loopback listener and its connections.
#pragma once

#include <chrono>
#include <cstddef>

#include "tests/support/tcp_listener.h"

namespace tarvelo::testing::internal {

void close_socket(Socket s);
enum class Ready { to_read, to_write };
// True when `s` became ready within `limit`.
bool wait_for(Socket s, Ready what, std::chrono::milliseconds limit);
// Bytes moved; 0 or less at the peer's end or an error.
long receive_some(Socket s, char* buffer, std::size_t size);
long send_some(Socket s, const char* bytes, std::size_t size);
// A new client of `listener`'s address whose connect is under way, not awaited.
Socket connect_without_waiting(Socket listener);

}  // namespace tarvelo::testing::internal
