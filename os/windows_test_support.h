// What os/'s Windows tests share: a fresh folder whose name is not ASCII, the
// child program beside the tests, and a file's DACL as SID texts.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "os/random.h"
#include "os/system.h"
#include "os/text.h"

namespace os::testing {

// ñ, é and U+1F600 (outside the BMP: a surrogate pair in UTF-16).
inline const std::wstring kOddName = L"Pe\u00f1a \u00e9 \U0001F600";
inline const std::string kOddNameUtf8 =
    "Pe\xC3\xB1"
    "a \xC3\xA9 \xF0\x9F\x98\x80";

// A new folder under the temporary one, named with kOddName; removed when it goes.
class OddFolder {
 public:
  OddFolder() {
    path_ = os::temp_dir() / (kOddName + L" " + std::to_wstring(os::random_u64() % 1000000));
    std::filesystem::create_directories(path_);
  }
  ~OddFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::filesystem::path child_program() {
  return os::current_exe()->parent_path() / L"tarvelo_os_test_child.exe";
}

inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text))
    return "?";
  std::string out = os::path_to_utf8(std::filesystem::path(text));
  ::LocalFree(text);
  return out;
}

inline std::string current_user_sid_text() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD used = 0;
  ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &used);
  ::CloseHandle(token);
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// Wine 8 keeps no security descriptor of a file: it maps a DACL onto the
// Linux file's mode bits, and reads back one made from them, never protected:
// this user (the file's owner), LocalSystem, and Everyone (S-1-1-0) when
// others may read.
inline bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The allow entries that a DACL granting `granted` reads back as.
inline std::multiset<std::string> read_back(std::multiset<std::string> granted) {
  if (!under_wine())
    return granted;
  return {"S-1-5-18", current_user_sid_text()};
}

struct Dacl {
  bool read = false;                   // GetSecurityInfo answered
  bool present = false;                // there is a DACL (none lets everyone in)
  bool protected_ = false;             // nothing inherited from the folder
  std::multiset<std::string> allowed;  // SIDs of the allow entries
  std::size_t denied = 0;
};

// The DACL of an open object (a file, a mutex, a pipe) as GetSecurityInfo reads it.
inline Dacl dacl_of_object(HANDLE object, SE_OBJECT_TYPE type) {
  Dacl out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  out.read = ::GetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                               nullptr, &descriptor) == ERROR_SUCCESS;
  if (!out.read)
    return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.protected_ = control & SE_DACL_PROTECTED;
  out.present = dacl != nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)))
      continue;
    if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE)
      out.allowed.insert(sid_text(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    else if (ace->AceType == ACCESS_DENIED_ACE_TYPE)
      ++out.denied;
  }
  ::LocalFree(descriptor);
  return out;
}

// The DACL of `path` as GetSecurityInfo reads it through an open handle.
inline Dacl dacl_of(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return {};
  Dacl out = dacl_of_object(h, SE_FILE_OBJECT);
  ::CloseHandle(h);
  return out;
}

}  // namespace os::testing
