// What os/'s Windows tests share beyond tests/support: the name outside ASCII
// in both encodings and the child program beside the tests; and, for the
// platform's and host/'s Windows tests, tests/support's folder and DACL aids
// under the names they use.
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

#include "os/system.h"
#include "os/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_security.h"

namespace os::testing {

inline const std::string kOddNameUtf8 = tarvelo::testing::kOddName;
inline const std::wstring kOddName = os::path_from_utf8(kOddNameUtf8).wstring();

inline std::filesystem::path child_program() {
  return os::current_exe()->parent_path() / L"tarvelo_os_test_child.exe";
}

// A fresh folder under the temporary one, named with kOddName.
class OddFolder {
 public:
  const std::filesystem::path& path() const { return dir_.path; }

 private:
  tarvelo::testing::TempDir dir_{kOddNameUtf8};
};

using tarvelo::testing::current_user_sid_text;
using tarvelo::testing::Dacl;
using tarvelo::testing::dacl_of;
using tarvelo::testing::dacl_of_object;
using tarvelo::testing::read_back;
using tarvelo::testing::under_wine;

}  // namespace os::testing
