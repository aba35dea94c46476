/*
 * Implements the shared Windows helpers: conversion between UTF-8 and UTF-16, whole writes, error
 * texts, and access control for files and folders. Access control builds up in steps: token_sid
 * reads a SID from the process token, build_dacl grants it rights, and Security wraps that list in
 * a descriptor, which set_audience puts on an open object. owned_by_me compares an object's owner
 * with SIDs from the same token. The path functions at the end go through wide and narrow, so they
 * treat malformed text the same way.
 */
#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "os/text.h"
#include "os/windows_internal.h"

namespace os {
namespace win {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty())
    return {};
  const std::string clean = utf8_lossy(utf8);
  const int size = static_cast<int>(clean.size());
  // Without a buffer the call returns the number of UTF-16 units needed, and the second call fills
  // them. The length is given, so no terminating null is counted.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, clean.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, clean.data(), size, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  // The conversion call fails on a zero length, so empty text is answered before it.
  if (utf16.empty())
    return {};
  const int size = static_cast<int>(utf16.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

DWORD write_whole(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile counts in a DWORD, so long input goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls when each one is written whole.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
      return ::GetLastError();
    done += written;
  }
  return ERROR_SUCCESS;
}

std::string error_text(DWORD error) {
  // The system allocates the text and stores its address here. It stays null when there is no text
  // for the code, and the result is then "error " and the number.
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", n);
  if (buffer)
    ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty())
    return "error " + std::to_string(error);
  return narrow(text);
}

namespace {

// The SID that the process token holds under `kind` (TokenUser, TokenOwner).
bool token_sid(TOKEN_INFORMATION_CLASS kind, void* out, DWORD size) noexcept {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  // The SID lies in this buffer behind the structure that points to it, so there is room for the
  // longest one, and it is copied out before the buffer goes away.
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD used = 0;
  bool ok = ::GetTokenInformation(token, kind, buffer, sizeof buffer, &used);
  ::CloseHandle(token);
  if (!ok)
    return false;
  PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
  return ::CopySid(size, out, sid);
}

// The owner that the token gives the objects it creates.
bool default_owner_sid(void* out, DWORD size) noexcept {
  return token_sid(TokenOwner, out, size);
}

bool build_dacl(PACL acl, DWORD acl_size, Audience audience) noexcept {
  alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE];
  if (!current_user_sid(user, sizeof user) || !::InitializeAcl(acl, acl_size, ACL_REVISION))
    return false;
  // What a new folder grants passes on to what is made in it.
  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  if (audience == Audience::kOwnerAndTheService) {
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
      alignas(8) unsigned char sid[SECURITY_MAX_SID_SIZE];
      // Set again on each pass, because CreateWellKnownSid overwrites it with the length it used.
      DWORD size = sizeof sid;
      if (!::CreateWellKnownSid(type, nullptr, sid, &size) ||
          !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid))
        return false;
    }
  }
  return ::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user);
}

}  // namespace

bool current_user_sid(void* out, DWORD size) noexcept {
  return token_sid(TokenUser, out, size);
}

bool Security::build(Audience audience, bool inheritable_handle) noexcept {
  // The descriptor points at acl_ and attributes_ points at the descriptor, so a built object must
  // stay where it is: a copy would still point into the first one. A step that fails skips the
  // rest and leaves attributes() null.
  ready_ = build_dacl(dacl(), sizeof acl_, audience) &&
           ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl(), FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = inheritable_handle ? TRUE : FALSE;
  return ready_;
}

bool owned_by_me(HANDLE object) noexcept {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char default_owner[SECURITY_MAX_SID_SIZE];
  // `owner` points into `descriptor`, so both comparisons come before the LocalFree.
  const bool mine = owner && ((current_user_sid(user, sizeof user) && ::EqualSid(owner, user)) ||
                              (default_owner_sid(default_owner, sizeof default_owner) &&
                               ::EqualSid(owner, default_owner)));
  ::LocalFree(descriptor);
  return mine;
}

DWORD set_audience(HANDLE object, Audience audience) noexcept {
  Security security;
  if (!security.build(audience))
    return ::GetLastError();
  // On the handle itself: a file has nothing below it to pass the DACL on to.
  if (!::SetKernelObjectSecurity(object,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 security.attributes()->lpSecurityDescriptor))
    return ::GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace win

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(win::wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return win::narrow(path.native());
}

}  // namespace os
