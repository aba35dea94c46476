// Port 3000 on 127.0.0.1 is the backend's, and several test programs run a
// backend there (or pretend to). Every test that listens on it or expects it
// free holds this lock for its whole run, so such tests never overlap, across
// test programs and across ctest -j. A plain flock on a fixed path: the kernel
// releases it when a test program dies.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarvelo::testing {

inline constexpr const char* kPort3000LockFile = "/tmp/tarvelo-tests-port-3000.lock";

class Port3000Lock {
 public:
  Port3000Lock() {
    fd_ = ::open(kPort3000LockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0)
      ::flock(fd_, LOCK_EX);
  }
  ~Port3000Lock() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Port3000Lock(const Port3000Lock&) = delete;
  Port3000Lock& operator=(const Port3000Lock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tarvelo::testing
