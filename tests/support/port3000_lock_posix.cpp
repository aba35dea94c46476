#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "os/net.h"
#include "tests/support/port3000_lock.h"

namespace tarvelo::testing {

namespace {

constexpr const char* kLockFile = "/tmp/tarvelo-tests-port-3000.lock";

bool port_answers() {
  return os::tcp_connect("127.0.0.1", 3000) || os::tcp_connect("127.0.0.2", 3000);
}

}  // namespace

Port3000Lock::Port3000Lock() {
  fd_ = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0)
    ::flock(fd_, LOCK_EX);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (port_answers() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

Port3000Lock::~Port3000Lock() {
  if (fd_ >= 0)
    ::close(fd_);
}

}  // namespace tarvelo::testing
