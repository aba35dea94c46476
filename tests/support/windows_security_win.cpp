/*
 * Reads DACLs into plain values that tests can compare, and judges them. A file is opened and read
 * as an object, while SDDL text is turned into a descriptor; both ways end in dacl_in, which
 * copies the entries out before the descriptor is freed. grants_only then compares the result with
 * the list that the running system, Windows or Wine, is expected to report.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include "os/text.h"
#include "tests/support/windows_security.h"

namespace tarvelo::testing {

namespace {

// The system allocates the text, so it is copied into a string and then released with LocalFree.
std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text))
    return "?";
  std::string out = os::path_to_utf8(std::filesystem::path(text));
  ::LocalFree(text);
  return out;
}

}  // namespace

std::string current_user_sid_text() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return "?";
  // TOKEN_USER holds only a pointer to the SID, which the system writes behind it in the same
  // buffer. The buffer therefore has room for the longest SID, is aligned for the pointer, and
  // must live until sid_text has run.
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD used = 0;
  const bool known = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &used);
  ::CloseHandle(token);
  return known ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "?";
}

// Wine's ntdll exports this function and that of Windows does not. The library is loaded in every
// process, so its handle needs no loading or freeing.
bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Under Wine the argument is left aside: a grant to LocalSystem, Administrators and this user,
// three entries, is expected back as two, LocalSystem and this user. An entry for Everyone would
// then make the comparison fail.
std::multiset<std::string> read_back(std::multiset<std::string> granted) {
  if (!under_wine())
    return granted;
  return {"S-1-5-18", current_user_sid_text()};
}

namespace {

// What a security descriptor's DACL grants; `descriptor` may be null.
Dacl dacl_in(PSECURITY_DESCRIPTOR descriptor) {
  Dacl out;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  out.read = descriptor && ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  if (!out.read)
    return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.protected_ = control & SE_DACL_PROTECTED;
  // A DACL that is null lets everyone in and counts as not present. One with no entries is present
  // and lets nobody in, so `allowed` stays empty.
  out.present = present && dacl != nullptr;
  for (DWORD i = 0; out.present && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)))
      continue;
    // The SID lies inside the entry itself, beginning at SidStart, so the address of that field
    // serves as the SID's pointer.
    if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE)
      out.allowed.insert(sid_text(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    else if (ace->AceType == ACCESS_DENIED_ACE_TYPE)
      ++out.denied;
  }
  return out;
}

}  // namespace

// A failed call gives the default Dacl, whose `read` is false, and grants_only turns that into a
// failure. The descriptor is one block from the system, freed only after dacl_in has copied what
// it needs.
Dacl dacl_of_object(HANDLE object, SE_OBJECT_TYPE type) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return {};
  Dacl out = dacl_in(descriptor);
  ::LocalFree(descriptor);
  return out;
}

Dacl dacl_of_sddl(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          os::path_from_utf8(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return {};
  Dacl out = dacl_in(descriptor);
  ::LocalFree(descriptor);
  return out;
}

Dacl dacl_of(const std::filesystem::path& path) {
  // READ_CONTROL is enough to read the descriptor and asks for no data. Sharing everything lets
  // the open succeed beside other handles that allow it, and FILE_FLAG_BACKUP_SEMANTICS is what
  // makes it work on folders too.
  HANDLE h = ::CreateFileW(path.c_str(), READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return {};
  Dacl out = dacl_of_object(h, SE_FILE_OBJECT);
  ::CloseHandle(h);
  return out;
}

::testing::AssertionResult grants_only(const Dacl& dacl,
                                       const std::multiset<std::string>& granted) {
  const auto expected = read_back(granted);
  std::string seen;
  for (const auto& sid : dacl.allowed)
    seen += " " + sid;
  if (!dacl.read || !dacl.present)
    return ::testing::AssertionFailure() << "no DACL read";
  // Multisets ignore the order of entries but count repeats: two allow entries for this user do
  // not match an expected one.
  if (dacl.allowed != expected || dacl.denied != 0)
    return ::testing::AssertionFailure() << "allowed:" << seen << ", denied " << dacl.denied;
  if (!dacl.protected_ && !under_wine())
    return ::testing::AssertionFailure() << "inherits from its folder";
  return ::testing::AssertionSuccess() << "allowed:" << seen;
}

::testing::AssertionResult grants_only(const std::filesystem::path& file,
                                       const std::multiset<std::string>& granted) {
  return grants_only(dacl_of(file), granted);
}

std::multiset<std::string> this_user() {
  return {current_user_sid_text()};
}

std::multiset<std::string> the_service_and_this_user() {
  return {kLocalSystem, kAdministrators, current_user_sid_text()};
}

}  // namespace tarvelo::testing
