# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread, std::mutex).
# Usage: cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The dependencies come from tools/windows/build-deps.sh, in TARVELO_WIN_DEPS; the test
# programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(DEFINED ENV{TARVELO_WIN_DEPS})
  set(TARVELO_WIN_DEPS "$ENV{TARVELO_WIN_DEPS}")
else()
  set(TARVELO_WIN_DEPS "$ENV{HOME}/.cache/tarvelo-win-deps")
endif()
set(TARVELO_WIN_PREFIX "${TARVELO_WIN_DEPS}/prefix")

# Only Windows libraries and headers: Debian's own /usr/include would shadow mingw's C library.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${TARVELO_WIN_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${TARVELO_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The GCC runtime and winpthreads go into each program, so a program needs no mingw DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# icu.dll for Wine, which has none, is in the prefix's bin; on Windows the system's is used.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env "WINEPATH=${TARVELO_WIN_PREFIX}/bin" /usr/lib/wine/wine64)
