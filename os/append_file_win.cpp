/*
 * Does the appending on Win32 handles, with paths converted into stack buffers. A handle from
 * open_append serves the other functions until close_file; the size query also tells
 * ends_at_line_start where the last byte is.
 */
#include <windows.h>

#include "os/append_file.h"
#include "os/windows_internal.h"

namespace os {
namespace {

// Room on the stack for a long path: nothing here may allocate.
constexpr int kMaxPath = 4096;

}  // namespace

NativeHandle open_append(const char* path, bool private_file) noexcept {
  wchar_t wide_path[kMaxPath];
  // The length -1 converts the terminating zero too; a path that does not fit the buffer gives 0
  // and is refused.
  if (::MultiByteToWideChar(CP_UTF8, 0, path, -1, wide_path, kMaxPath) == 0)
    return kNoHandle;
  // Append access without FILE_WRITE_DATA makes the system put each write at the end of the file,
  // wherever the file pointer is.
  constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  // Sharing deletion lets the file be renamed or deleted while it is open here.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (!private_file) {
    HANDLE h = ::CreateFileW(wide_path, kAccess, kShare, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoHandle : h;
  }
  win::Security security;
  if (!security.build(win::Audience::kOwner))
    return kNoHandle;
  // A link is opened itself instead of its target, so that the attribute check below can see and
  // refuse it. The security attributes count only when this call creates the file.
  HANDLE h = ::CreateFileW(wide_path, kAccess, kShare, security.attributes(), OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return kNoHandle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    ::CloseHandle(h);
    return kNoHandle;
  }
  return h;
}

std::size_t write_all(NativeHandle file, const char* data, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // three writes if none is short.
    const DWORD chunk = static_cast<DWORD>(size - done > (1u << 30) ? (1u << 30) : size - done);
    if (!::WriteFile(file, data + done, chunk, &n, nullptr) || n == 0)
      break;
    done += n;
  }
  return done;
}

std::uint64_t open_file_size(NativeHandle file) noexcept {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0)
    return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool ends_at_line_start(NativeHandle file) noexcept {
  const std::uint64_t size = open_file_size(file);
  // An unknown size is also 0 and so counts as a line start.
  if (size == 0)
    return true;
  OVERLAPPED at{};
  // The offset is split into 32-bit halves: for a size of 4 GiB + 1 the last byte is at Offset 0,
  // OffsetHigh 1.
  at.Offset = static_cast<DWORD>(size - 1);
  at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
  char last = '\n';
  DWORD n = 0;
  if (!::ReadFile(file, &last, 1, &n, &at) || n != 1)
    return true;
  return last == '\n';
}

bool names_open_file(const char* path, NativeHandle file) noexcept {
  wchar_t wide_path[kMaxPath];
  if (::MultiByteToWideChar(CP_UTF8, 0, path, -1, wide_path, kMaxPath) == 0)
    return false;
  HANDLE named = ::CreateFileW(wide_path, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  // The file index identifies a file only within its volume, hence the serial number. Both handles
  // stay open during the comparison, so neither index can pass to another file.
  const bool same = ::GetFileInformationByHandle(file, &a) &&
                    ::GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

void close_file(NativeHandle file) noexcept {
  ::CloseHandle(file);
}

}  // namespace os
