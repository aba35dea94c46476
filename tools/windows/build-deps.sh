#!/usr/bin/env bash
# Builds the Windows build's dependencies once, into a cache outside the clone
# (TARVELO_WIN_DEPS, default ~/.cache/tarvelo-win-deps):
#   prefix/lib      GoogleTest, the brotli decoder, libicu.dll.a (import library of icu.dll)
#   prefix/include  their headers, Debian's ICU headers and nlohmann-json
#   prefix/bin      icu.dll for the tests under Wine, which has none (Windows 10 1903 and later
#                   ships its own: the program must not carry this one)
# Each stage keeps a stamp; a stage whose inputs have not changed is skipped.
# Needs tools/windows/install-deps.sh first (and root, or sudo, to fetch Debian's sources).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
DEPS=${TARVELO_WIN_DEPS:-$HOME/.cache/tarvelo-win-deps}
export TARVELO_WIN_DEPS=$DEPS
PREFIX=$DEPS/prefix
WORK=$DEPS/work
SRC=$DEPS/src
JOBS=${TARVELO_JOBS:-6}
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
DEF=$ROOT/tools/windows/icu.def
HOST=x86_64-w64-mingw32
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

mkdir -p "$DEPS/stamps" "$PREFIX/lib/pkgconfig" "$PREFIX/include" "$PREFIX/bin" "$WORK" "$SRC"
exec 9>"$DEPS/.lock"
flock 9

version() { dpkg-query -W -f='${Version}' "$1"; }
hash_of() { cat "$@" | sha256sum | cut -c1-16; }
TOOLS=$(version g++-mingw-w64-x86-64-posix)

# stage NAME KEY FUNCTION: runs FUNCTION unless the stamp of NAME holds KEY; times it.
: >"$DEPS/times.txt"
stage() {
  local name=$1 key=$2 fn=$3 stamp=$DEPS/stamps/$1
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    echo "== $name: up to date"
    return
  fi
  rm -f "$stamp"
  echo "== $name"
  local start=$SECONDS
  "$fn"
  echo "$key" >"$stamp"
  echo "$name $((SECONDS - start)) s" | tee -a "$DEPS/times.txt"
}

have_deb_src() { grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; }

# Debian's source packages need a deb-src line; ours goes in a file of our own.
ensure_deb_src() {
  have_deb_src && return
  . /etc/os-release
  $SUDO tee /etc/apt/sources.list.d/tarvelo-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $VERSION_CODENAME-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get update >&2
}

# fetch_source PACKAGE VERSION: unpacks Debian's source of PACKAGE into $SRC/PACKAGE, the given
# version if the archive serves it, else the release's own.
fetch_source() {
  local pkg=$1 ver=$2 dir=$SRC/$1
  ensure_deb_src
  rm -rf "$dir" && mkdir -p "$dir"
  . /etc/os-release
  (cd "$dir" && { apt-get source -q "$pkg=$ver" || apt-get source -q "$pkg/$VERSION_CODENAME"; }) >&2
  ls -d "$dir"/*/ | head -1
}

build_gtest() {
  rm -rf "$WORK/gtest"
  cmake -S /usr/src/googletest -B "$WORK/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$WORK/gtest" -j"$JOBS"
  cmake --install "$WORK/gtest" >/dev/null
}

build_brotli() {
  local src
  src=$(fetch_source brotli "$(version libbrotli-dev)")
  rm -rf "$WORK/brotli" && mkdir -p "$WORK/brotli"
  local lib
  for lib in common dec; do
    (cd "$WORK/brotli" && $CC -O2 -I"$src/c/include" -c "$src"/c/$lib/*.c &&
      $HOST-ar rcs "$PREFIX/lib/libbrotli$lib.a" ./*.o && rm ./*.o)
  done
  rm -rf "$PREFIX/include/brotli"
  cp -r "$src/c/include/brotli" "$PREFIX/include/"
  local v
  v=$(sed -n 's/^Version: *//p' "$src"/../*.dsc)
  cat >"$PREFIX/lib/pkgconfig/libbrotlidec.pc" <<EOF
prefix=$PREFIX
Name: libbrotlidec
Description: Brotli decoder library (static, Windows)
Version: ${v%%-*}
Libs: -L\${prefix}/lib -lbrotlidec -lbrotlicommon
Cflags: -I\${prefix}/include
EOF
  # Proves the archive is complete: a program that decodes links.
  printf '#include <brotli/decode.h>\nint main(void){size_t n=0;return BrotliDecoderDecompress(0,0,&n,0);}\n' >"$WORK/brotli/check.c"
  $CC -I"$PREFIX/include" "$WORK/brotli/check.c" -o "$WORK/brotli/check.exe" \
    -L"$PREFIX/lib" -lbrotlidec -lbrotlicommon -static
  rm -rf "$SRC/brotli"
  echo "brotli decoder $v"
}

# Linking against Windows' icu.dll: Debian's ICU headers with the unversioned names that
# icu.dll exports (U_DISABLE_RENAMING), and an import library from icu.def.
build_icu_import() {
  rm -rf "$PREFIX/include/unicode"
  cp -r /usr/include/unicode "$PREFIX/include/"
  $HOST-dlltool -d "$DEF" -l "$PREFIX/lib/libicu.dll.a"
  cat >"$PREFIX/lib/pkgconfig/icu-uc.pc" <<EOF
prefix=$PREFIX
Name: icu-uc
Description: Windows' icu.dll (ICU's C API, unversioned names)
Version: $(version libicu-dev | sed 's/-.*//')
Libs: -L\${prefix}/lib -licu
Cflags: -I\${prefix}/include -DU_DISABLE_RENAMING=1
EOF
}

# nlohmann-json is header-only; a copy in the prefix keeps Debian's /usr/include off the
# Windows include path.
copy_json() {
  rm -rf "$PREFIX/include/nlohmann" "$PREFIX/share/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$PREFIX/include/"
  mkdir -p "$PREFIX/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
}

# ICU for Wine, from Debian's source: the tools for the host first (the cross build runs them
# to package the data), then the common library and the data for Windows, without the version
# suffix on names, linked into one icu.dll that exports what icu.def lists.
build_icu_wine() {
  local src
  src=$(fetch_source icu "$(version libicu-dev)")
  local opts=(--disable-tests --disable-samples --disable-extras --disable-layoutex --disable-icuio)
  rm -rf "$WORK/icu-native" "$WORK/icu-cross"
  mkdir -p "$WORK/icu-native" "$WORK/icu-cross"/{lib,bin,data/out/tmp}
  (cd "$WORK/icu-native" && CFLAGS=-O2 CXXFLAGS=-O2 "$src/source/configure" "${opts[@]}" &&
    make -j"$JOBS") >"$WORK/icu-native.log" 2>&1 || { tail -30 "$WORK/icu-native.log"; return 1; }
  (cd "$WORK/icu-cross" && CC=$CC CXX=$CXX CFLAGS=-O2 CXXFLAGS=-O2 "$src/source/configure" \
    --host=$HOST --with-cross-build="$WORK/icu-native" --disable-renaming --enable-static \
    --disable-shared --with-data-packaging=static --disable-tools "${opts[@]}" &&
    make -j"$JOBS" -C common && make -j"$JOBS" -C data) >"$WORK/icu-cross.log" 2>&1 ||
    { tail -30 "$WORK/icu-cross.log"; return 1; }
  $CXX -shared -s -o "$PREFIX/bin/icu.dll" "$DEF" \
    "$WORK/icu-cross/lib/libsicuuc.a" "$WORK/icu-cross/lib/sicudt.a" -static
  echo "icu.dll from ICU $(sed -n 's/^Version: *//p' "$src"/../*.dsc)"
  rm -rf "$WORK/icu-native" "$WORK/icu-cross" "$SRC/icu"
}

stage gtest "1 $TOOLS $(hash_of "$TOOLCHAIN") $(version googletest)" build_gtest
stage brotli "1 $TOOLS $(version libbrotli-dev)" build_brotli
stage icu-import "1 $TOOLS $(version libicu-dev) $(hash_of "$DEF")" build_icu_import
stage json "1 $(version nlohmann-json3-dev)" copy_json
stage icu-wine "1 $TOOLS $(version libicu-dev) $(hash_of "$DEF")" build_icu_wine
