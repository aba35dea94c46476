// TCP on loopback addresses for test servers: a listener, the connections it
// accepts, a listener whose queue is full and a port that nobody listens on.
// Sockets are POSIX descriptors or Winsock's SOCKETs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo::testing {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

class TcpConnection {
 public:
  explicit TcpConnection(Socket socket) : socket_(socket) {}
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  ~TcpConnection();  // closes

  // What arrives, waiting at most `limit` for it; empty once the peer has
  // closed, after an error or after `limit`.
  std::string receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // All of `bytes`; false when the peer is gone.
  bool send(std::string_view bytes);

 private:
  Socket socket_ = kNoSocket;
};

class TcpListener {
 public:
  // Listens on `ip`:`port` (0 picks a free port), the address reusable at
  // once (on Windows: exclusively, as its reuse there lets another socket take
  // a port in use), with a queue of `backlog`.
  explicit TcpListener(std::string_view ip = "127.0.0.1", std::uint16_t port = 0, int backlog = 16);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  bool listening() const { return socket_ != kNoSocket; }
  std::uint16_t port() const { return port_; }
  // The next client; nothing after shut_down() (from any thread) or an error.
  std::optional<TcpConnection> accept();
  // Like accept, but nothing once `limit` passes without a client.
  std::optional<TcpConnection> accept_for(std::chrono::milliseconds limit);
  // Stops taking clients: a blocked accept() returns nothing. The address is
  // free once the listener is gone.
  void shut_down();
  // Connects clients that are never accepted until the queue is full, so a
  // further connection attempt gets no answer. Best with a backlog of 0.
  void fill_backlog();

 private:
  Socket socket_ = kNoSocket;
  std::uint16_t port_ = 0;
  std::vector<Socket> fillers_;
  // Set by shut_down. On Windows, where shutdown does not wake an accept, that
  // waits in slices and looks here.
  std::atomic<bool> shut_down_{false};
};

// A loopback port that nothing listens on (something did a moment ago).
inline std::uint16_t closed_port() {
  return TcpListener().port();
}

}  // namespace tarvelo::testing
