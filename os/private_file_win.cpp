#include <windows.h>

#include "os/private_file.h"
#include "os/windows_internal.h"

namespace os {
namespace {

using win::Handle;

PrivateFileError system_error(DWORD error) {
  return {false, win::error_text(error)};
}

Handle open_new_private(const std::filesystem::path& path, win::Security& security) {
  return Handle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool exists_error(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Removes what stands at `path` when it is a regular file of this user,
// checked and removed through one handle so nothing takes its place between.
enum class Removal { kRemoved, kForeign, kFailed };
Removal remove_own_regular_file(const std::filesystem::path& path) {
  Handle h(::CreateFileW(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
  if (!h)
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Removal::kRemoved : Removal::kFailed;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      !win::owned_by_me(h.get()))
    return Removal::kForeign;
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition)
             ? Removal::kRemoved
             : Removal::kFailed;
}

}  // namespace

std::expected<void, PrivateFileError> write_new_private_file(const std::filesystem::path& path,
                                                             std::string_view bytes) {
  win::Security security;
  if (!security.build(win::Audience::kOwner))
    return std::unexpected(system_error(::GetLastError()));
  Handle file = open_new_private(path, security);
  if (!file && exists_error(::GetLastError())) {
    switch (remove_own_regular_file(path)) {
      case Removal::kForeign:
        return std::unexpected(PrivateFileError{true, {}});
      case Removal::kFailed:
        return std::unexpected(system_error(::GetLastError()));
      case Removal::kRemoved:
        break;
    }
    file = open_new_private(path, security);
    if (!file && exists_error(::GetLastError()))
      return std::unexpected(PrivateFileError{true, {}});
  }
  if (!file)
    return std::unexpected(system_error(::GetLastError()));

  auto fail = [&](DWORD error) -> std::expected<void, PrivateFileError> {
    file.reset();
    ::DeleteFileW(path.c_str());
    return std::unexpected(system_error(error));
  };
  if (DWORD error = win::write_whole(file.get(), bytes); error != ERROR_SUCCESS)
    return fail(error);
  if (!::CloseHandle(file.release()))
    return fail(::GetLastError());
  return {};
}

}  // namespace os
