#include <winsock2.h>
// After winsock2.h, which it extends.
#include <ws2tcpip.h>

#include "os/net_test_support.h"

namespace os::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

SOCKET as_socket(std::intptr_t s) {
  return static_cast<SOCKET>(s);
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog, std::uint16_t fixed_port) {
  sockaddr_in a = loopback(fixed_port);
  socket_ = static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, 0));
  // Windows lets SO_REUSEADDR take a port that another socket listens on;
  // its exclusive form is the safe one here.
  BOOL yes = TRUE;
  ::setsockopt(as_socket(socket_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
  bound_ = ::bind(as_socket(socket_), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::listen(as_socket(socket_), backlog);
  int len = sizeof a;
  ::getsockname(as_socket(socket_), reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  for (auto c : clients_)
    ::closesocket(as_socket(c));
  ::closesocket(as_socket(socket_));
}

void LoopbackListener::fill_backlog() {
  sockaddr_in a = loopback(port_);
  for (int i = 0; i < 16; ++i) {
    SOCKET c = ::socket(AF_INET, SOCK_STREAM, 0);
    u_long non_blocking = 1;
    ::ioctlsocket(c, FIONBIO, &non_blocking);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    clients_.push_back(static_cast<std::intptr_t>(c));
    WSAPOLLFD p{c, POLLWRNORM, 0};
    if (::WSAPoll(&p, 1, 200) == 0)
      break;  // this one hangs: the queue is full
  }
}

std::uint16_t closed_port() {
  LoopbackListener l(1);
  return l.port();
}

}  // namespace os::testing
