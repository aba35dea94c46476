// The kernel objects of the single-instance rule on Windows, named for the
// tests that stand in for another instance or a squatter. Internal.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::instance {

// "Local\<identifier>-<user's SID>": the session's namespace.
Result<std::wstring> mutex_name(std::string_view identifier);
// "\\.\pipe\<identifier>-<user's SID>-<session>": pipes have one namespace
// for the machine, so the session is part of the name.
Result<std::wstring> pipe_name(std::string_view identifier);

}  // namespace platform::instance
