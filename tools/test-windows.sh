#!/usr/bin/env bash
# Builds the libraries that build for 64-bit Windows (mingw-w64) and runs their tests under Wine.
# Exits non-zero when any test fails.
#   TARVELO_SKIP_DEPS=1   skip the Debian packages (tools/windows/install-deps.sh)
#   TARVELO_WIN_DEPS      cache of the Windows dependencies (tools/windows/build-deps.sh)
#   TARVELO_WIN_BUILD_DIR build folder (build-win); its wine/ holds the Wine prefix
#   TARVELO_BUILD_DIR     the native build folder of tools/test.sh (build), whose page
#                         generator is used when it is configured
#   TARVELO_JOBS          parallel compile and test jobs (6)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${TARVELO_JOBS:-6}
BUILD=${TARVELO_WIN_BUILD_DIR:-build-win}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64

declare -a times=()
timed() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  times+=("$name $((SECONDS - start)) s")
  return "$rc"
}

if [ "${TARVELO_SKIP_DEPS:-0}" != 1 ]; then timed install bash tools/windows/install-deps.sh; fi
timed deps bash tools/windows/build-deps.sh

# The page generator runs during the build, so it must be a native program: the one of the
# native build folder when that is configured, else tools/pagegen built as a project of its own.
native_pagegen() {
  local native=${TARVELO_BUILD_DIR:-build} own=$BUILD/native-pagegen
  if [ -f "$native/CMakeCache.txt" ] && cmake --build "$native" --target tarvelo_pagegen; then
    PAGEGEN=$(cd "$native" && pwd)/tools/tarvelo_pagegen
    return
  fi
  echo "== page generator: $native is not a configured native build; building $own"
  cmake -S tools/pagegen -B "$own" -G Ninja >/dev/null
  cmake --build "$own" -j"$JOBS"
  PAGEGEN=$(cd "$own" && pwd)/tools/tarvelo_pagegen
}
timed pagegen native_pagegen

timed configure cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DTARVELO_PAGEGEN="$PAGEGEN"
timed build cmake --build "$BUILD" -j"$JOBS"

export WINEPREFIX=${WINEPREFIX:-$ROOT/$BUILD/wine}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:-fixme-all}
# The prefix's background programs (services, explorer) start with the first Wine program and
# keep its standard streams: started here with /dev/null, they do not hold ctest's pipe open.
# The server stays up between tests, so each test does not pay for the prefix's start again.
# Plain wineboot, not --init: under a persistent server --init leaves two services.exe, each
# with its own service database, and sc.exe then answers from one or the other in turn.
stop_wine() { "$WINESERVER" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
prepare_wine() {
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  "$WINE" wineboot </dev/null >/dev/null 2>&1
}
timed wine-prefix prepare_wine

status=0
timed ctest ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --timeout 300 || status=$?
printf '%s\n' "${times[@]}"
exit "$status"
