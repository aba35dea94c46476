#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>

#include "tests/support/port3000_lock.h"
#include "tests/support/windows_security.h"

namespace tarvelo::testing {

namespace {

// A fixed file that no test's environment moves. Under Wine it is the Linux
// test programs' own (Wine's drive Z: is the Linux root), whatever the Wine
// prefix: LockFileEx there is a byte-range lock that they meet. On Windows it
// lies in the machine's ProgramData, which every user may read.
std::filesystem::path lock_file() {
  if (under_wine())
    return L"Z:\\tmp\\tarvelo-tests-port-3000.lock";
  std::filesystem::path folder = L"C:\\ProgramData";
  PWSTR known = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &known)))
    folder = known;
  ::CoTaskMemFree(known);
  return folder / L"tarvelo-tests-port-3000.lock";
}

}  // namespace

os::NativeHandle Port3000Lock::take() {
  const std::filesystem::path file = lock_file();
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Another user's file: reading is enough to lock it.
  if (h == INVALID_HANDLE_VALUE)
    h = ::CreateFileW(file.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return os::kNoHandle;
  OVERLAPPED at{};
  ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  return h;
}

void Port3000Lock::release(os::NativeHandle file) {
  // Closing the file releases its lock.
  ::CloseHandle(file);
}

}  // namespace tarvelo::testing
