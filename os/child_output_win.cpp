#include <windows.h>

#include "os/child_output.h"
#include "os/windows_internal.h"

namespace os {

ChildOutput::~ChildOutput() {
  if (err)
    ::CloseHandle(err);
  if (out)
    ::CloseHandle(out);
}

std::expected<void, ChildOutputError> open_child_output(const std::filesystem::path& file,
                                                        ChildOutput& output) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Emptied first; the handle the child gets may only append, which takes
  // the right to write at an offset (and so to empty the file) away from it.
  win::Handle empty(::CreateFileW(file.c_str(), GENERIC_WRITE, kShare, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!empty)
    return std::unexpected(ChildOutputError{false, win::last_error_text()});
  empty.reset();
  win::Handle out(::CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShare, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out)
    return std::unexpected(ChildOutputError{false, win::last_error_text()});
  output.out = out.release();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), output.out, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return std::unexpected(ChildOutputError{true, win::last_error_text()});
  output.err = copy;
  return {};
}

}  // namespace os
