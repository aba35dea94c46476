#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/net.h"
#include "os/text.h"

namespace os {
namespace {

constexpr const char* kResolveError = "No se pudo resolver ";

// Parses literal IPv4 or IPv6 text; never asks the resolver.
bool make_address(std::string_view ip, std::uint16_t port, sockaddr_storage& out, socklen_t& len) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string text(ip);
  // Clears the fields that are not set below, such as the IPv6 scope and flow information.
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  // Accepts the bracketed form used in URLs: "[::1]" has 5 characters, and the 3 from index 1 give
  // "::1". The size check leaves "[]" as it is, which then fails to parse.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

bool tcp_connect(std::string_view ipv4, std::uint16_t port) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!make_address(ipv4, port, addr, len))
    return false;
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  if (!ok && errno == EINTR) {
    // An interrupted connect goes on by itself; calling connect again would
    // only answer EALREADY. Wait for its outcome instead.
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    // A socket also turns writable when the connect has failed; SO_ERROR tells the two apart, with
    // 0 for connected.
    int error = 0;
    socklen_t error_len = sizeof error;
    ok = r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) == 0 && error == 0;
  }
  ::close(fd);
  return ok;
}

bool tcp_connect_timeout(std::string_view ip, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!make_address(ip, port, addr, len))
    return false;
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    // Fixed once, so interruptions do not extend the limit: with 300 ms and a signal after 120 ms,
    // the next poll gets at most 180 ms.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      // A negative timeout would make poll wait without end; 0 still takes one last look at the
      // socket.
      if (left < 0)
        left = 0;
      pollfd p{fd, POLLOUT, 0};
      // The cap keeps the value within int; 1 << 30 ms is about 12 days.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (r < 0 && errno == EINTR)
        continue;
      // When poll times out, r is 0 and ok stays false.
      if (r > 0) {
        int error = 0;
        socklen_t elen = sizeof error;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

std::expected<std::vector<std::string>, std::string> resolve_host(std::string_view host,
                                                                  std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  std::string name(host);
  std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  int r = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
  if (r != 0) {
    // For EAI_SYSTEM the reason is in errno, which is read before another call can change it.
    std::string why = r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r);
    return std::unexpected(kResolveError + utf8_lossy(name) + ": " + utf8_lossy(why));
  }
  std::vector<std::string> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* src = nullptr;
    if (a->ai_family == AF_INET)
      src = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    else if (a->ai_family == AF_INET6)
      src = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (!src || !::inet_ntop(a->ai_family, src, buf, sizeof buf))
      continue;
    std::string text(buf);
    // Keeps the first occurrence, so the resolver's order of preference survives.
    if (std::find(out.begin(), out.end(), text) == out.end())
      out.push_back(text);
  }
  ::freeaddrinfo(list);
  return out;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::string s(text);
  std::array<std::uint8_t, 4> a{};
  if (inet_pton(AF_INET, s.c_str(), a.data()) != 1)
    return std::nullopt;
  return a;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
  std::string s(text);
  std::array<std::uint8_t, 16> a{};
  if (inet_pton(AF_INET6, s.c_str(), a.data()) != 1)
    return std::nullopt;
  return a;
}

}  // namespace os
