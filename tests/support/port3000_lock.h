// Port 3000 on 127.0.0.1 is the backend's, and several test programs run a
// backend there (or pretend to). Every test that listens on it or expects it
// free holds this lock for its whole run, so such tests never overlap, across
// test programs and across ctest -j. A plain flock on a fixed path: the kernel
// releases it when a test program dies. A backend that the previous holder
// stopped may still be on its way out: the lock is only handed over once
// nothing answers on the port any more (bounded).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tarvelo::testing {

inline constexpr const char* kPort3000LockFile = "/tmp/tarvelo-tests-port-3000.lock";

class Port3000Lock {
 public:
  Port3000Lock() {
    fd_ = ::open(kPort3000LockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0)
      ::flock(fd_, LOCK_EX);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((answers("127.0.0.1") || answers("127.0.0.2")) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~Port3000Lock() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Port3000Lock(const Port3000Lock&) = delete;
  Port3000Lock& operator=(const Port3000Lock&) = delete;

 private:
  static bool answers(const char* ip) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
      return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3000);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return connected;
  }

  int fd_ = -1;
};

}  // namespace tarvelo::testing
