// What the Windows tests read of who may open a file or another object: its
// DACL as SID texts, the user they run as, and whether Wine runs them.
// Windows only.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tarvelo::testing {

// This process's user, as "S-1-5-21-...".
std::string current_user_sid_text();

inline const std::string kLocalSystem = "S-1-5-18";
inline const std::string kAdministrators = "S-1-5-32-544";

// Wine 8 keeps no security descriptor of a file: it maps a DACL onto the
// Linux file's mode bits, and reads back one made from them, never protected:
// this user (the file's owner), LocalSystem, and Everyone (S-1-1-0) when
// others may read.
bool under_wine();

// The allow entries that a DACL granting `granted` reads back as.
std::multiset<std::string> read_back(std::multiset<std::string> granted);

struct Dacl {
  bool read = false;                   // GetSecurityInfo answered
  bool present = false;                // there is a DACL (none lets everyone in)
  bool protected_ = false;             // nothing inherited from the folder
  std::multiset<std::string> allowed;  // SIDs of the allow entries
  std::size_t denied = 0;
};

// The DACL of an open object (a file, a mutex, a pipe) as GetSecurityInfo reads it.
Dacl dacl_of_object(HANDLE object, SE_OBJECT_TYPE type);
// The DACL of `path` as GetSecurityInfo reads it through an open handle.
Dacl dacl_of(const std::filesystem::path& path);
// The DACL of a descriptor written in SDDL (as a stand-in records one).
Dacl dacl_of_sddl(const std::string& sddl);

// The DACL grants `granted` alone (as this system reads that back), denies
// nothing and takes nothing from the folder.
::testing::AssertionResult grants_only(const Dacl& dacl, const std::multiset<std::string>& granted);
::testing::AssertionResult grants_only(const std::filesystem::path& file,
                                       const std::multiset<std::string>& granted);
std::multiset<std::string> this_user();
std::multiset<std::string> the_service_and_this_user();

}  // namespace tarvelo::testing
