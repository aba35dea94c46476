#!/usr/bin/env bash
# Round trips per second of a cheap command (leer_config_impresora_local) from
# a page through the shell's bridge, next to a bare WebKitGTK view whose script
# message handler echoes its message (the floor). Not a test.
#
# usage: tools/bench/bridge_bench.sh [BUILD_DIR] [RUNS] [CALLS_PER_RUN]
# Needs the build's bench/bridge_bench_launcher (TARVELO_BUILD_TESTS=ON) and
# ../shared/bench (floor.cpp, startup_bench.py; TARVELO_SHARED_DIR overrides).
# Serves the page on 127.0.0.1:3000 while holding the tests' port-3000 lock;
# every data folder points into a fresh temporary folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
runs=${2:-7}
calls=${3:-2000}
shared=${TARVELO_SHARED_DIR:-$source_dir/../shared}

launcher="$build/bench/bridge_bench_launcher"
floor="$build/bench/floor"
[ -x "$launcher" ] || { echo "missing $launcher: build the target bridge_bench_launcher" >&2; exit 2; }
if [ ! -x "$floor" ] || [ "$shared/bench/floor.cpp" -nt "$floor" ]; then
  mkdir -p "$build/bench"
  # shellcheck disable=SC2046
  g++ -O2 -std=c++20 "$shared/bench/floor.cpp" -o "$floor" $(pkg-config --cflags --libs webkit2gtk-4.1)
fi

work=$(mktemp -d /tmp/tarvelo-bridge-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{appdata,xdg-data,home,programdata,tmp,runtime}
chmod 700 "$work/runtime"
export APPDATA="$work/appdata" XDG_DATA_HOME="$work/xdg-data" HOME="$work/home" \
  PROGRAMDATA="$work/programdata" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
# A stored record, so every call reads and parses the file as a shop's would.
mkdir -p "$XDG_DATA_HOME/com.tarvelo.app"
printf '{\n  "printer_name": "Caja 1",\n  "paper_size": "80mm",\n  "cut_paper": true,\n  "open_drawer": false\n}' \
  >"$XDG_DATA_HOME/com.tarvelo.app/impresora.json"

# The page's `bridge` names the host's way in: the shell's command, or the bare
# platform's echo command "bench" when its launcher is built too, which tells
# the bridge's own cost from the command's.
hosts=("floor:webkit=$floor {url}" "tarvelo:shell=$launcher {url}")
if [ -x "$build/bench/platform_bench_launcher" ]; then
  hosts+=("platform:echo=$build/bench/platform_bench_launcher {url}")
fi
bench=(python3 "$shared/bench/startup_bench.py" --runs "$runs" --n "$calls" --port 3000
  --shell-js "i => bridge === 'echo' ? window.nativeBridge.invoke('bench', {i}) : window.nativeBridge.invoke('leer_config_impresora_local')"
  "${hosts[@]}")
if [ -z "${DISPLAY:-}" ]; then
  bench=(xvfb-run -a -s "-screen 0 1600x1000x24" "${bench[@]}")
fi

# The rtt column is microseconds per sequential round trip; add round trips a second.
flock /tmp/tarvelo-tests-port-3000.lock "${bench[@]}" | tee "$work/out.txt"
awk '$1 == "floor" || $1 == "tarvelo" || $1 == "platform" { printf "%-8s %10.0f rt/s\n", $1, 1e6 / $5; r[$1] = 1e6 / $5 }
     END { for (h in r) if (h != "floor") printf "%s/floor: %.2f of the floor'"'"'s rt/s\n", h, r[h] / r["floor"] }' \
  "$work/out.txt"
