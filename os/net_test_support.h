// Loopback listeners for the socket tests, on either system.
#pragma once

#include <cstdint>
#include <vector>

namespace os::testing {

// A listener on 127.0.0.1 that never accepts, on a free port or `fixed_port`.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog, std::uint16_t fixed_port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Connects until the queue is full: a further connection attempt then gets
  // no answer (bounded in count and time).
  void fill_backlog();
  std::uint16_t port() const { return port_; }
  bool bound() const { return bound_; }

 private:
  std::intptr_t socket_;
  std::vector<std::intptr_t> clients_;
  std::uint16_t port_ = 0;
  bool bound_ = false;
};

// A port that nothing listens on (it did a moment ago).
std::uint16_t closed_port();

}  // namespace os::testing
