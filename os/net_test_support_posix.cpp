#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os/net_test_support.h"

namespace os::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog, std::uint16_t fixed_port) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(static_cast<int>(socket_), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a = loopback(fixed_port);
  bound_ = ::bind(static_cast<int>(socket_), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::listen(static_cast<int>(socket_), backlog);
  socklen_t len = sizeof a;
  ::getsockname(static_cast<int>(socket_), reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  for (auto c : clients_)
    ::close(static_cast<int>(c));
  ::close(static_cast<int>(socket_));
}

void LoopbackListener::fill_backlog() {
  sockaddr_in a = loopback(port_);
  for (int i = 0; i < 16; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    clients_.push_back(c);
    pollfd p{c, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 0)
      break;  // this one hangs: the queue is full
  }
}

std::uint16_t closed_port() {
  LoopbackListener l(1);
  return l.port();
}

}  // namespace os::testing
