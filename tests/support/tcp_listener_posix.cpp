#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "tests/support/tcp_listener.h"

namespace tarvelo::testing {

namespace {

// Waits for `events` on `fd` at most `limit`; true when they came.
bool wait_for(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(std::max<long>(limit.count(), 0))) > 0;
}

}  // namespace

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    if (socket_ >= 0)
      ::close(socket_);
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (socket_ >= 0)
    ::close(socket_);
}

std::string TcpConnection::receive(std::chrono::milliseconds limit) {
  if (socket_ < 0 || !wait_for(socket_, POLLIN, limit))
    return {};
  char buffer[4096];
  const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool TcpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TcpListener::TcpListener(std::string_view ip, std::uint16_t port, int backlog) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(ip).c_str(), &address.sin_addr) != 1)
    return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(address.sin_port);
}

TcpListener::~TcpListener() {
  for (int c : fillers_)
    ::close(c);
  if (fd_ >= 0)
    ::close(fd_);
}

std::optional<TcpConnection> TcpListener::accept() {
  if (fd_ < 0)
    return std::nullopt;
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0)
    return std::nullopt;
  return TcpConnection(client);
}

std::optional<TcpConnection> TcpListener::accept_for(std::chrono::milliseconds limit) {
  if (fd_ < 0 || !wait_for(fd_, POLLIN, limit))
    return std::nullopt;
  return accept();
}

void TcpListener::shut_down() {
  if (fd_ >= 0)
    ::shutdown(fd_, SHUT_RDWR);
}

void TcpListener::fill_backlog() {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return;
  for (int i = 0; i < 16; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c < 0)
      return;
    fillers_.push_back(c);
    ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (!wait_for(c, POLLOUT, std::chrono::milliseconds(200)))
      return;  // this one hangs: the queue is full
  }
}

}  // namespace tarvelo::testing
