#include <aclapi.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "os/random.h"
#include "os/system.h"
#include "os/system_internal.h"
#include "os/text.h"
#include "os/windows_internal.h"

namespace os {
namespace {

using namespace internal;
using win::Handle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Rights that let a holder change what a folder or file holds or who may.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                               FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Opens the object itself, never what a link leads to; folders too.
Handle open_unfollowed(const std::filesystem::path& path, DWORD access) {
  return Handle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::optional<BY_HANDLE_FILE_INFORMATION> info_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info))
    return std::nullopt;
  return info;
}

bool is_sid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return ::IsWellKnownSid(sid, type);
}

// Whether an allow entry of the object's DACL grants one of `rights` to a SID
// that `trusted` does not accept (or to anyone but this user). No DACL at all
// lets everyone in.
template <typename Trusted>
bool others_granted(HANDLE h, DWORD rights, Trusted trusted) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &descriptor) != ERROR_SUCCESS)
    return true;
  alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE];
  bool others = dacl == nullptr || !win::current_user_sid(user, sizeof user);
  for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) ||
        ace->AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE))
      continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    others = (allowed->Mask & rights) != 0 && !::EqualSid(sid, user) && !trusted(sid);
  }
  ::LocalFree(descriptor);
  return others;
}

// Whether anyone but this user, the system and the administrators (who may
// do anything anyway) may change the object.
bool others_may_write(HANDLE h) {
  return others_granted(h, kWriteRights, [](PSID sid) {
    return is_sid(sid, WinLocalSystemSid) || is_sid(sid, WinBuiltinAdministratorsSid);
  });
}

// Whether anyone but this user may open the object at all. LocalSystem, the
// system itself, reads every file anyway.
bool others_may_access(HANDLE h) {
  return others_granted(h, ~DWORD{0}, [](PSID sid) { return is_sid(sid, WinLocalSystemSid); });
}

// The file that a write to `path` replaces: `path` itself, or what a link of
// this user leads to.
std::expected<std::filesystem::path, std::string> write_destination(
    const std::filesystem::path& path) {
  Handle self = open_unfollowed(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!self)
    return path;
  auto info = info_of(self.get());
  if (!info || !(info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return path;
  if (!win::owned_by_me(self.get()))
    return std::unexpected(kForeignLink + path_text(path));
  Handle target(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target)
    return std::unexpected(win::last_error_text());
  std::wstring final_path(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(target.get(), final_path.data(),
                                              static_cast<DWORD>(final_path.size()), 0);
  if (n == 0 || n >= final_path.size())
    return std::unexpected(win::last_error_text());
  final_path.resize(n);
  return std::filesystem::path(final_path);
}

std::chrono::system_clock::time_point from_filetime(const FILETIME& t) {
  // 100 ns steps since 1601-01-01.
  constexpr unsigned long long kUnixEpoch = 116444736000000000ull;
  const unsigned long long ticks =
      (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const long long since_unix = static_cast<long long>(ticks) - static_cast<long long>(kUnixEpoch);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::microseconds(since_unix / 10)));
}

// kCopy: that of the file it replaces, or the folder's for a new one.
enum class NewDacl { kFolders, kCopy, kOwner, kService };

std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::string_view bytes,
                                              NewDacl dacl) {
  auto destination = write_destination(target);
  if (!destination)
    return std::unexpected(destination.error());
  const std::filesystem::path& file = *destination;

  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%llx%s", static_cast<unsigned long long>(random_u64()),
                kTempSuffix.data());
  std::filesystem::path temp = file;
  temp += suffix;

  win::Security security;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (dacl == NewDacl::kOwner || dacl == NewDacl::kService) {
    if (!security.build(dacl == NewDacl::kOwner ? win::Audience::kOwner
                                                : win::Audience::kOwnerAndTheService))
      return std::unexpected(win::last_error_text());
    attributes = security.attributes();
  }
  Handle out(::CreateFileW(temp.c_str(), GENERIC_WRITE | WRITE_DAC, 0, attributes, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out)
    return std::unexpected(win::last_error_text());
  auto fail = [&](DWORD error) -> std::expected<void, std::string> {
    out.reset();
    ::DeleteFileW(temp.c_str());
    return std::unexpected(win::error_text(error));
  };
  // The file it replaces keeps who may read it.
  if (dacl == NewDacl::kCopy) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      ::GetSecurityDescriptorControl(descriptor, &control, &revision);
      const SECURITY_INFORMATION which =
          DACL_SECURITY_INFORMATION |
          ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
      const bool copied = ::SetKernelObjectSecurity(out.get(), which, descriptor);
      ::LocalFree(descriptor);
      if (!copied)
        return fail(::GetLastError());
    }
  }
  if (DWORD error = win::write_whole(out.get(), bytes); error != ERROR_SUCCESS)
    return fail(error);
  if (!::FlushFileBuffers(out.get()))
    return fail(::GetLastError());
  if (!::CloseHandle(out.release()))
    return fail(::GetLastError());
  if (!::MoveFileExW(temp.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(::GetLastError());
  return {};
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  const std::wstring wide_name = win::wide(name);
  std::wstring value(256, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0)
      return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::string>("");
    if (n < value.size()) {
      value.resize(n);
      return win::narrow(value);
    }
    // Too small: n is the size it needs, its NUL included.
    value.assign(n, L'\0');
  }
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1)
    return std::filesystem::path(L"C:\\Windows\\Temp");
  // Without its closing separator, as on POSIX.
  if (n > 3 && buffer[n - 1] == L'\\')
    --n;
  return std::filesystem::path(std::wstring(buffer, n));
}

std::expected<std::filesystem::path, std::string> current_exe() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      break;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::unexpected(std::string(kExeError) + win::last_error_text());
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path target = dir.lexically_normal();
  if (!target.has_filename() && target.has_relative_path())
    target = target.parent_path();
  const std::string prefix = std::string(kCreateFolderError) + path_text(target) + ": ";
  win::Security security;
  if (!security.build(win::Audience::kOwner))
    return std::unexpected(prefix + win::last_error_text());
  // From the top down, each new level for this user alone.
  std::filesystem::path built;
  for (const auto& part : target) {
    built /= part;
    if (!built.has_relative_path() || part.empty())
      continue;
    if (!::CreateDirectoryW(built.c_str(), security.attributes()) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      return std::unexpected(std::string(kCreateFolderError) + path_text(built) + ": " +
                             win::last_error_text());
  }
  Handle h = open_unfollowed(target, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!h)
    return std::unexpected(prefix + win::last_error_text());
  auto info = info_of(h.get());
  if (!info)
    return std::unexpected(prefix + win::last_error_text());
  if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return std::unexpected(prefix + kIsSymlink + path_text(target));
  if (!(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(prefix + kNotAFolder + path_text(target));
  if (!win::owned_by_me(h.get()))
    return std::unexpected(prefix + kForeignOwner + path_text(target));
  if (others_may_write(h.get()))
    return std::unexpected(prefix + kWritableByOthers + path_text(target));
  return {};
}

std::optional<std::string> read_regular_file(const std::filesystem::path& file) {
  Handle h(::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h || ::GetFileType(h.get()) != FILE_TYPE_DISK)
    return std::nullopt;
  auto info = info_of(h.get());
  if (!info || (info->dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return std::nullopt;
  std::string bytes;
  const unsigned long long size =
      (static_cast<unsigned long long>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size())
      bytes.resize(bytes.size() * 2);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(h.get(), bytes.data() + done, chunk, &n, nullptr))
      return std::nullopt;
    if (n == 0)
      break;
    done += n;
  }
  bytes.resize(done);
  return bytes;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   std::optional<unsigned> exact_mode) {
  NewDacl dacl = NewDacl::kCopy;
  if (exact_mode)
    dacl = (*exact_mode & 077) == 0 ? NewDacl::kOwner : NewDacl::kFolders;
  return write_atomic(target, bytes, dacl);
}

std::expected<void, std::string> write_service_file_atomic(const std::filesystem::path& target,
                                                           std::string_view bytes) {
  return write_atomic(target, bytes, NewDacl::kService);
}

std::expected<bool, std::string> make_owner_only(const std::filesystem::path& file) {
  Handle h(::CreateFileW(file.c_str(), READ_CONTROL | WRITE_DAC, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h)
    return std::unexpected(win::last_error_text());
  if (!others_may_access(h.get()))
    return false;
  if (DWORD error = win::set_audience(h.get(), win::Audience::kOwner); error != ERROR_SUCCESS)
    return std::unexpected(win::error_text(error));
  return true;
}

std::size_t remove_stale_write_temps(const std::filesystem::path& target,
                                     std::chrono::system_clock::time_point before) {
  const std::string record = path_to_utf8(target.filename());
  std::error_code ec;
  std::size_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    if (!is_write_temp_of(path_to_utf8(entry.path().filename()), record))
      continue;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(entry.path().c_str(), GetFileExInfoStandard, &data))
      continue;
    if (from_filetime(data.ftLastWriteTime) < before && remove_own_file(entry.path()))
      ++removed;
  }
  return removed;
}

bool remove_own_file(const std::filesystem::path& file) {
  // Checked and removed through one handle, so nothing can take its place between.
  Handle h = open_unfollowed(file, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!h)
    return false;
  auto info = info_of(h.get());
  if (!info ||
      (info->dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      !win::owned_by_me(h.get()))
    return false;
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition);
}

}  // namespace os
