/*
 * Reads, writes and closes accepted sockets and bounds the wait for a client, leaving the system
 * calls to the internal functions. A connection owns one socket, and kNoSocket marks one that
 * holds none, such as a connection moved from. The calls that wait look for that mark first and
 * come back empty-handed at once.
 */
#include "tests/support/tcp_listener.h"

#include <utility>

#include "tests/support/tcp_listener_internal.h"

namespace tarvelo::testing {

using internal::close_socket;
using internal::Ready;
using internal::wait_for;

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, kNoSocket)) {}

// Without the self check, a connection moved onto itself would close the socket it is meant to
// keep.
TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    if (socket_ != kNoSocket)
      close_socket(socket_);
    socket_ = std::exchange(other.socket_, kNoSocket);
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (socket_ != kNoSocket)
    close_socket(socket_);
}

std::string TcpConnection::receive(std::chrono::milliseconds limit) {
  if (socket_ == kNoSocket || !wait_for(socket_, Ready::to_read, limit))
    return {};
  char buffer[4096];
  const long n = internal::receive_some(socket_, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool TcpConnection::send(std::string_view bytes) {
  // One call may take only a part: if 4 of 10 bytes go out, the view shrinks to the last 6 and the
  // loop sends those. Empty input gives true without a call.
  while (!bytes.empty()) {
    const long n = internal::send_some(socket_, bytes.data(), bytes.size());
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TcpListener::~TcpListener() {
  for (Socket c : fillers_)
    close_socket(c);
  if (socket_ != kNoSocket)
    close_socket(socket_);
}

std::optional<TcpConnection> TcpListener::accept_for(std::chrono::milliseconds limit) {
  if (socket_ == kNoSocket || !wait_for(socket_, Ready::to_read, limit))
    return std::nullopt;
  return accept();
}

void TcpListener::fill_backlog() {
  if (socket_ == kNoSocket)
    return;
  for (int i = 0; i < 16; ++i) {
    const Socket c = internal::connect_without_waiting(socket_);
    if (c == kNoSocket)
      return;
    // Stored before the wait, so the destructor closes the client that hangs as well.
    fillers_.push_back(c);
    if (!wait_for(c, Ready::to_write, std::chrono::milliseconds(200)))
      return;  // this one hangs: the queue is full
  }
}

}  // namespace tarvelo::testing
