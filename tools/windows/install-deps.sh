#!/usr/bin/env bash
# Installs the Debian packages of the Windows build: the mingw-w64 cross compiler (posix
# threads, for std::thread and std::mutex), Wine to run its tests, dpkg-dev so that
# build-deps.sh can unpack Debian's source packages, and what the native page generator
# (tools/pagegen) builds with: the brotli encoder, OpenSSL and nlohmann-json, whose headers
# build-deps.sh also copies.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ "${TARVELO_APT_UPDATED:-0}" != 1 ]; then $SUDO apt-get update; fi
# wine32 is left out on purpose: the tests are 64-bit programs, and it would pull in i386.
$SUDO apt-get install -y --no-install-recommends \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine wine64 \
  dpkg-dev libicu-dev googletest \
  g++ cmake ninja-build pkg-config libbrotli-dev libssl-dev nlohmann-json3-dev
