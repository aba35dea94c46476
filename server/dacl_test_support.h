// Who may open a file that server/ wrote, read back with GetSecurityInfo.
// Wine keeps no security descriptor of a file: it maps a DACL onto the Linux
// file's mode bits and reads back one made from them, so there an owner-only
// and a service-readable file both read back as {LocalSystem, this user},
// never protected (tests/support/windows_security.h).
#pragma once

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/windows_security.h"

namespace tarvelo::testing {

inline const std::string kLocalSystem = "S-1-5-18";
inline const std::string kAdministrators = "S-1-5-32-544";

// The DACL grants `granted` alone (as this system reads that back), denies
// nothing and takes nothing from the folder.
inline ::testing::AssertionResult grants_only(const std::filesystem::path& file,
                                              const std::multiset<std::string>& granted) {
  const Dacl dacl = dacl_of(file);
  const auto expected = read_back(granted);
  std::string seen;
  for (const auto& sid : dacl.allowed)
    seen += " " + sid;
  if (!dacl.read || !dacl.present)
    return ::testing::AssertionFailure() << "no DACL read";
  if (dacl.allowed != expected || dacl.denied != 0)
    return ::testing::AssertionFailure() << "allowed:" << seen << ", denied " << dacl.denied;
  if (!dacl.protected_ && !under_wine())
    return ::testing::AssertionFailure() << "inherits from its folder";
  return ::testing::AssertionSuccess() << "allowed:" << seen;
}

inline std::multiset<std::string> this_user() {
  return {current_user_sid_text()};
}

inline std::multiset<std::string> the_service_and_this_user() {
  return {kLocalSystem, kAdministrators, current_user_sid_text()};
}

}  // namespace tarvelo::testing
