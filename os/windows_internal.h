// What the Windows halves of os/ (and the platform's) share: text at the
// UTF-16 boundary, the system's error texts, handles that close themselves and
// the DACLs that stand for POSIX modes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace os::win {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring wide(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for an error code, in UTF-8, without the trailing line end.
std::string error_text(DWORD error);
inline std::string last_error_text() {
  return error_text(::GetLastError());
}

// Writes all of `bytes`; ERROR_SUCCESS, or the error that stopped it.
DWORD write_whole(HANDLE file, std::string_view bytes);

// Closes a handle once, on every path out. Both "no handle" values of the
// Win32 API read as empty.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o)
      reset(o.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_)
      ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Who a new file or folder grants access to, through a DACL that does not
// inherit from its folder: the counterpart of 0600/0700.
enum class Audience {
  kOwner,               // the current user only
  kOwnerAndTheService,  // LocalSystem, Administrators and the current user
};

// A security descriptor built in place, without allocating (the start-up log
// opens files from a crash handler).
class Security {
 public:
  // False when the current user's SID cannot be known; attributes() is then
  // null, and a file made with it would get its folder's rights.
  bool build(Audience audience, bool inheritable_handle = false) noexcept;
  SECURITY_ATTRIBUTES* attributes() noexcept { return ready_ ? &attributes_ : nullptr; }
  PACL dacl() noexcept { return reinterpret_cast<PACL>(acl_); }

 private:
  alignas(8) unsigned char acl_[512];
  SECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
  bool ready_ = false;
};

// The current user's SID into `out` (at least SECURITY_MAX_SID_SIZE bytes).
bool current_user_sid(void* out, DWORD size) noexcept;

// Whether the open object belongs to this user (or to the owner that the
// user's token gives new objects, e.g. Administrators for an elevated one).
bool owned_by_me(HANDLE object) noexcept;

// Sets an Audience's DACL on an existing file or folder, protected from
// what its folder would pass on.
DWORD set_audience(HANDLE object, Audience audience) noexcept;

}  // namespace os::win
