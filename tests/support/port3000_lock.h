// Port 3000 on 127.0.0.1 is the backend's, and several test programs run a
// backend there (or pretend to). Every test that listens on it or expects it
// free holds this lock for its whole run, so such tests never overlap, across
// test programs, ctest -j and worktrees. A lock on a fixed file: the system
// releases it when a test program dies. A backend that the previous holder
// stopped may still be on its way out: the lock is only handed over once
// nothing answers on the port any more (bounded).
#pragma once

namespace tarvelo::testing {

class Port3000Lock {
 public:
  Port3000Lock();
  ~Port3000Lock();
  Port3000Lock(const Port3000Lock&) = delete;
  Port3000Lock& operator=(const Port3000Lock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tarvelo::testing
