#!/usr/bin/env bash
# The start-up benchmark in one command: builds the shell and the benchmark's
# own programs with CMake, then runs startup_bench.py in a private network
# namespace (its port 3000 is its own) under a fresh Xvfb with openbox.
#
# usage: tools/bench/run.sh [BUILD_DIR] [startup_bench.py options, e.g. --runs 3]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build="$source_dir/build"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S "$source_dir" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target startup_bench_programs >/dev/null
build=$(cd "$build" && pwd)

bench=(python3 "$here/startup_bench.py" --build "$build" "$@")
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && TARVELO_BENCH_PRIVATE_NET=1 exec "$@"' sh "${bench[@]}"
fi
echo "no private network namespace: sharing port 3000 with the tests, under their lock" >&2
exec "${bench[@]}"
