// The system's name for an open file: a descriptor on POSIX, a HANDLE on Windows.
#pragma once

namespace os {

#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

}  // namespace os
