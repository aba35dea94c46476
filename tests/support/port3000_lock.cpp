#include "tests/support/port3000_lock.h"

#include <chrono>
#include <thread>

#include "os/net.h"

namespace tarvelo::testing {

namespace {

bool port_answers() {
  return os::tcp_connect("127.0.0.1", 3000) || os::tcp_connect("127.0.0.2", 3000);
}

}  // namespace

Port3000Lock::Port3000Lock() : file_(take()) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (port_answers() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

Port3000Lock::~Port3000Lock() {
  if (file_ != os::kNoHandle)
    release(file_);
}

}  // namespace tarvelo::testing
