/*
 * Supplies the POSIX half of the listener: sockets made, waited on and closed through file
 * descriptors. The constructor binds and listens, accept() blocks in the system until a client
 * comes, and shut_down() ends that wait from another thread. Descriptors made here are closed on
 * exec, so programs that a test starts do not keep the port.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/support/tcp_listener.h"
#include "tests/support/tcp_listener_internal.h"

namespace tarvelo::testing {

namespace {

int fd(Socket s) {
  return static_cast<int>(s);
}

}  // namespace

namespace internal {

void close_socket(Socket s) {
  ::close(fd(s));
}

// A negative limit becomes 0, since poll would take it as a wait without end. An error or a
// hang-up also counts as ready; the read or write that follows reports it.
bool wait_for(Socket s, Ready what, std::chrono::milliseconds limit) {
  pollfd p{fd(s), static_cast<short>(what == Ready::to_read ? POLLIN : POLLOUT), 0};
  return ::poll(&p, 1, static_cast<int>(std::max<long>(limit.count(), 0))) > 0;
}

long receive_some(Socket s, char* buffer, std::size_t size) {
  return ::recv(fd(s), buffer, size, 0);
}

// Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and end the test
// program instead of returning an error.
long send_some(Socket s, const char* bytes, std::size_t size) {
  return ::send(fd(s), bytes, size, MSG_NOSIGNAL);
}

Socket connect_without_waiting(Socket listener) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd(listener), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return kNoSocket;
  // Non-blocking from the start, so connect returns at once even when the queue is full. Its
  // result is not looked at: the caller waits until the socket turns writable.
  const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c >= 0)
    ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return c >= 0 ? c : kNoSocket;
}

}  // namespace internal

// Each failure returns with socket_ still kNoSocket, which listening() reports; the members are
// set only after all calls succeed.
TcpListener::TcpListener(std::string_view ip, std::uint16_t port, int backlog) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(ip).c_str(), &address.sin_addr) != 1)
    return;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return;
  const int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  socklen_t size = sizeof address;
  // getsockname writes the bound address back, so a request for port 0 ends with the port that the
  // system picked in port_.
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(s);
    return;
  }
  socket_ = s;
  port_ = ntohs(address.sin_port);
}

std::optional<TcpConnection> TcpListener::accept() {
  if (socket_ == kNoSocket || shut_down_)
    return std::nullopt;
  const int client = ::accept4(fd(socket_), nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0)
    return std::nullopt;
  return TcpConnection(client);
}

// The flag stops later accept() calls, the shutdown wakes one that is blocked. The descriptor
// stays open until the destructor, so its number cannot pass to another file while a thread still
// uses it.
void TcpListener::shut_down() {
  shut_down_ = true;
  if (socket_ != kNoSocket)
    ::shutdown(fd(socket_), SHUT_RDWR);
}

}  // namespace tarvelo::testing
