#!/usr/bin/env bash
# Sets up this machine, builds the shell and runs it on a demo installation in
# a temporary folder: its own data folders, a copy of the program in an
# install folder, and the stand-ins of the Windows programs first on PATH.
# Without a DISPLAY it starts Xvfb with openbox and saves a screenshot every
# few seconds. TARVELO_DEMO_SECONDS=N stops the shell after N seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$PWD
if [ "${TARVELO_SKIP_DEPS:-0}" != 1 ]; then bash tools/install-deps.sh; fi
BUILD=${TARVELO_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja
cmake --build "$BUILD" --target Tarvelo

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/tarvelo-demo-XXXXXX")
mkdir -p "$DEMO"/{appdata,xdg-data,home,tmp,install,programdata/Tarvelo}
mkdir -m 700 "$DEMO/xdg-runtime"
cp "$BUILD/Tarvelo" "$DEMO/install/Tarvelo"

# Beside the program (its resource folder) and in the installer's folder
# (%PROGRAMDATA%\Tarvelo): the backend runtime and the database settings go
# here as the backend start lands.
# - "$DEMO/install/node-portable/": the stand-in backend runtime
# - "$DEMO/programdata/Tarvelo/postgres.json": the installer's database settings

export APPDATA="$DEMO/appdata"
export XDG_DATA_HOME="$DEMO/xdg-data"
export XDG_CONFIG_HOME="$DEMO/home/.config"
export XDG_CACHE_HOME="$DEMO/home/.cache"
export XDG_RUNTIME_DIR="$DEMO/xdg-runtime"
export HOME="$DEMO/home"
export PROGRAMDATA="$DEMO/programdata"
export TMPDIR="$DEMO/tmp"
export PATH="$SOURCE/tools/standins:$PATH"

BACKGROUND=()
cleanup() {
  for pid in "${BACKGROUND[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# --- Role choice: both roads -------------------------------------------------
# A new installation opens on the role choice. "El SERVIDOR del local" starts
# the stand-in backend bundled beside the program (with the installer's
# database settings) and enters its point-of-sale page; "Una TERMINAL" with
# the address 127.0.0.2 connects, through the connecting page, to a second
# demo server: the same stand-in backend, listening on 127.0.0.2:3000.
[ -e "$DEMO/install/node-portable" ] || ln -s "$SOURCE/tools/standins/node-portable" "$DEMO/install/node-portable"
[ -e "$DEMO/install/app" ] || ln -s "$SOURCE/tools/standins/app" "$DEMO/install/app"
[ -e "$DEMO/programdata/Tarvelo/postgres.json" ] ||
  printf '%s' '{"user":"tarvelo","password":"demo","database":"pos","port":5432}' \
    > "$DEMO/programdata/Tarvelo/postgres.json"
mkdir -p "$DEMO/standin" "$DEMO/shop-server"
export TARVELO_STANDIN_LOG="${TARVELO_STANDIN_LOG:-$DEMO/standin}"
TARVELO_STANDIN_LOG="$DEMO/shop-server" PORT=3000 node -e '
  const http = require("http");
  const listen = http.Server.prototype.listen;
  http.Server.prototype.listen = function (port, host, ...rest) {
    return listen.call(this, port, "127.0.0.2", ...rest);
  };
  require(process.argv[1]);' "$SOURCE/tools/standins/app/backend/dist/main.js" \
  > "$DEMO/shop-server/server.log" 2>&1 &
BACKGROUND+=($!)
echo "Terminal road: choose \"Una TERMINAL\" and type 127.0.0.2 (a second demo server there)."
# --- end of the role choice block -----------------------------------------

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb writes the number of the display it took to the descriptor named.
  exec 3> "$DEMO/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp > "$DEMO/xvfb.log" 2>&1 &
  BACKGROUND+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$DEMO/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(tr -d '[:space:]' < "$DEMO/display")"
  openbox > "$DEMO/openbox.log" 2>&1 &
  BACKGROUND+=($!)
  (while sleep 3; do import -window root "$DEMO/screen.tmp.png" 2>/dev/null &&
     mv "$DEMO/screen.tmp.png" "$DEMO/screen.png"; done) &
  BACKGROUND+=($!)
  echo "No display here: the shell runs on Xvfb $DISPLAY."
  echo "Look at it in $DEMO/screen.png (saved every 3 seconds)."
fi

echo "Demo installation: $DEMO"
echo "Start-up log: $APPDATA/com.tarvelo.app/startup.log"
if [ -n "${TARVELO_DEMO_SECONDS:-}" ]; then
  status=0
  timeout "$TARVELO_DEMO_SECONDS" "$DEMO/install/Tarvelo" || status=$?
  # timeout's own code for a shell that was still running when time was up.
  [ "$status" = 124 ] && status=0
  exit "$status"
fi
exec_status=0
"$DEMO/install/Tarvelo" || exec_status=$?
exit "$exec_status"
