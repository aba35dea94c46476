#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test under Xvfb.
# Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${TARVELO_SKIP_DEPS:-0}" != 1 ]; then bash tools/install-deps.sh; fi
BUILD=${TARVELO_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja
cmake --build "$BUILD"
cd "$BUILD"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j"$(nproc)" --timeout 600
