// TCP on loopback addresses for test servers: a listener, the connections it
// accepts, and a listener whose queue is full.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo::testing {

class TcpConnection {
 public:
  explicit TcpConnection(int socket) : socket_(socket) {}
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  ~TcpConnection();  // closes

  // What arrives, waiting at most `limit` for it; empty once the peer has
  // closed, after an error or after `limit`.
  std::string receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // All of `bytes`; false when the peer is gone.
  bool send(std::string_view bytes);

 private:
  int socket_ = -1;
};

class TcpListener {
 public:
  // Listens on `ip`:`port` (0 picks a free port), the address reusable at
  // once, with a queue of `backlog`.
  explicit TcpListener(std::string_view ip = "127.0.0.1", std::uint16_t port = 0, int backlog = 16);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  bool listening() const { return fd_ >= 0; }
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
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace tarvelo::testing
