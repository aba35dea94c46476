/*
 * Supplies the Winsock half of the listener. The constructor starts Winsock before it makes a
 * socket, and the internal functions work on sockets that descend from such a listener, so they do
 * not start it themselves. accept() polls in short slices and checks the flag that shut_down()
 * sets, which is all that joins the two threads. New sockets pass through own(), which takes
 * inheritance off and turns INVALID_SOCKET into kNoSocket.
 */
#include <winsock2.h>
// After winsock2.h, which it extends.
#include <ws2tcpip.h>

#include <algorithm>
#include <string>

#include "tests/support/tcp_listener.h"
#include "tests/support/tcp_listener_internal.h"

namespace tarvelo::testing {

namespace {

SOCKET native(Socket s) {
  return static_cast<SOCKET>(s);
}

// Winsock is started once and never stopped: listeners may live in statics.
bool winsock_ready() {
  // The initializer of a local static runs once even when several threads arrive together; later
  // calls get the recorded result, a failure included.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// A socket that no child process inherits, as SOCK_CLOEXEC does on POSIX.
Socket own(SOCKET s) {
  if (s == INVALID_SOCKET)
    return kNoSocket;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<Socket>(s);
}

// Winsock takes lengths as int, so a call moves at most 1 MiB. A send of 3 MiB needs at least
// three calls, which the loop in TcpConnection::send makes.
int chunk(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, 1 << 20));
}

}  // namespace

namespace internal {

void close_socket(Socket s) {
  ::closesocket(native(s));
}

// As with poll, a negative timeout would wait without end, so it is raised to 0.
bool wait_for(Socket s, Ready what, std::chrono::milliseconds limit) {
  WSAPOLLFD p{native(s), static_cast<short>(what == Ready::to_read ? POLLRDNORM : POLLWRNORM), 0};
  return ::WSAPoll(&p, 1, static_cast<INT>(std::max<long long>(limit.count(), 0))) > 0;
}

long receive_some(Socket s, char* buffer, std::size_t size) {
  return ::recv(native(s), buffer, chunk(size), 0);
}

long send_some(Socket s, const char* bytes, std::size_t size) {
  return ::send(native(s), bytes, chunk(size), 0);
}

Socket connect_without_waiting(Socket listener) {
  sockaddr_in address{};
  int size = sizeof address;
  if (::getsockname(native(listener), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return kNoSocket;
  const Socket c = own(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (c == kNoSocket)
    return c;
  // Set before connect, which would otherwise block until the attempt succeeds or fails.
  u_long non_blocking = 1;
  ::ioctlsocket(native(c), FIONBIO, &non_blocking);
  ::connect(native(c), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return c;
}

}  // namespace internal

// Leaves socket_ at kNoSocket on any failure, a Winsock that did not start among them. The socket
// is closed before an early return, as the destructor sees only what socket_ holds.
TcpListener::TcpListener(std::string_view ip, std::uint16_t port, int backlog) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (!winsock_ready() || ::inet_pton(AF_INET, std::string(ip).c_str(), &address.sin_addr) != 1)
    return;
  const Socket s = own(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (s == kNoSocket)
    return;
  // SO_REUSEADDR would let this socket take a port that another one listens on.
  const BOOL yes = TRUE;
  ::setsockopt(native(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  int size = sizeof address;
  if (::bind(native(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(native(s), backlog) != 0 ||
      ::getsockname(native(s), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::closesocket(native(s));
    return;
  }
  socket_ = s;
  port_ = ntohs(address.sin_port);
}

// shutdown does not wake an accept here: it waits in slices and looks at the flag.
std::optional<TcpConnection> TcpListener::accept() {
  if (socket_ == kNoSocket)
    return std::nullopt;
  // A client ends a slice at once, while a shut_down() is noticed when the current slice runs out,
  // so after about 100 ms at most. After accept_for has seen a client, the first slice finds it
  // waiting.
  while (!shut_down_) {
    if (!internal::wait_for(socket_, internal::Ready::to_read, std::chrono::milliseconds(100)))
      continue;
    const Socket client = own(::accept(native(socket_), nullptr, nullptr));
    if (client == kNoSocket)
      return std::nullopt;
    return TcpConnection(client);
  }
  return std::nullopt;
}

// The socket is left open and listening until the destructor; a thread in accept() can go on using
// the handle until it sees the flag.
void TcpListener::shut_down() {
  shut_down_ = true;
}

}  // namespace tarvelo::testing
