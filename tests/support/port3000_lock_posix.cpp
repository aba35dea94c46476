#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/support/port3000_lock.h"

namespace tarvelo::testing {

namespace {

constexpr const char* kLockFile = "/tmp/tarvelo-tests-port-3000.lock";

}  // namespace

os::NativeHandle Port3000Lock::take() {
  const int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return fd;
  // Two locks on the one file. The whole-file byte-range lock is the one that
  // Wine's LockFileEx meets (it does not see flock); flock stays, as test
  // programs built before the byte-range lock take only that. Both belong to
  // this open file, so two holders in one process exclude each other too.
  ::flock(fd, LOCK_EX);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLKW, &range);
  return fd;
}

void Port3000Lock::release(os::NativeHandle file) {
  ::close(file);
}

}  // namespace tarvelo::testing
