// Port 3000 on 127.0.0.1 is the backend's, and several test programs run a
// backend there (or pretend to). Every test that listens on it or expects it
// free holds this lock for its whole run, so such tests never overlap, across
// test programs, ctest -j and worktrees, and between the Linux test programs
// and the Windows ones under Wine. A lock on a fixed file: the system releases
// it when a test program dies. A backend that the previous holder stopped may
// still be on its way out: the lock is only handed over once nothing answers
// on the port any more (bounded).
#pragma once

#include "os/native_handle.h"

namespace tarvelo::testing {

class Port3000Lock {
 public:
  Port3000Lock();
  ~Port3000Lock();
  Port3000Lock(const Port3000Lock&) = delete;
  Port3000Lock& operator=(const Port3000Lock&) = delete;

 private:
  // Each system's half: the lock file, open and locked (waits for it).
  static os::NativeHandle take();
  static void release(os::NativeHandle file);

  os::NativeHandle file_ = os::kNoHandle;
};

}  // namespace tarvelo::testing
