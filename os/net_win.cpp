#include <winsock2.h>
// After winsock2.h, which it extends.
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "os/net.h"
#include "os/text.h"
#include "os/windows_internal.h"

namespace os {
namespace {

constexpr const char* kResolveError = "No se pudo resolver ";

// Winsock is started once and never stopped: sockets may be used until the
// process ends.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

struct Socket {
  SOCKET s = INVALID_SOCKET;
  explicit Socket(int family) {
    if (winsock_ready())
      s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s != INVALID_SOCKET)
      ::closesocket(s);
  }
};

// Parses literal IPv4 or IPv6 text; never asks the resolver.
bool make_address(std::string_view ip, std::uint16_t port, sockaddr_storage& out, int& len) {
  if (!winsock_ready())
    return false;
  std::string text(ip);
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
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
  int len = 0;
  if (!make_address(ipv4, port, addr, len))
    return false;
  Socket socket(addr.ss_family);
  return socket.s != INVALID_SOCKET &&
         ::connect(socket.s, reinterpret_cast<sockaddr*>(&addr), len) == 0;
}

bool tcp_connect_timeout(std::string_view ip, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_storage addr;
  int len = 0;
  if (!make_address(ip, port, addr, len))
    return false;
  Socket socket(addr.ss_family);
  u_long non_blocking = 1;
  if (socket.s == INVALID_SOCKET || ::ioctlsocket(socket.s, FIONBIO, &non_blocking) != 0)
    return false;
  if (::connect(socket.s, reinterpret_cast<sockaddr*>(&addr), len) == 0)
    return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK)
    return false;
  const long long ms = std::max<long long>(0, limit.count());
  timeval wait{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.s, &writable);
  FD_SET(socket.s, &failed);
  // A refused connect shows in the failed set, a made one in the writable.
  if (::select(0, nullptr, &writable, &failed, &wait) <= 0 || !FD_ISSET(socket.s, &writable))
    return false;
  int error = 0;
  int error_len = sizeof error;
  return ::getsockopt(socket.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                      &error_len) == 0 &&
         error == 0;
}

std::expected<std::vector<std::string>, std::string> resolve_host(std::string_view host,
                                                                  std::uint16_t port) {
  if (!winsock_ready())
    return std::unexpected(kResolveError + utf8_lossy(host) + ": " + win::last_error_text());
  // An empty name stands for this computer's own addresses on Windows, not
  // for no host as on POSIX: a probe would reach beyond loopback.
  if (host.empty())
    return std::unexpected(std::string(kResolveError) + ": " + win::error_text(WSAHOST_NOT_FOUND));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const std::wstring name = win::wide(host);
  const std::wstring service = std::to_wstring(port);
  ADDRINFOW* list = nullptr;
  if (int r = ::GetAddrInfoW(name.c_str(), service.c_str(), &hints, &list); r != 0)
    return std::unexpected(kResolveError + utf8_lossy(host) + ": " +
                           win::error_text(static_cast<DWORD>(r)));
  std::vector<std::string> out;
  for (ADDRINFOW* a = list; a; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* src = nullptr;
    if (a->ai_family == AF_INET)
      src = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    else if (a->ai_family == AF_INET6)
      src = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (!src || !::inet_ntop(a->ai_family, src, buf, sizeof buf))
      continue;
    std::string text(buf);
    if (std::find(out.begin(), out.end(), text) == out.end())
      out.push_back(text);
  }
  ::FreeAddrInfoW(list);
  return out;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::string s(text);
  std::array<std::uint8_t, 4> a{};
  if (!winsock_ready() || ::inet_pton(AF_INET, s.c_str(), a.data()) != 1)
    return std::nullopt;
  return a;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
  std::string s(text);
  std::array<std::uint8_t, 16> a{};
  if (!winsock_ready() || ::inet_pton(AF_INET6, s.c_str(), a.data()) != 1)
    return std::nullopt;
  return a;
}

}  // namespace os
