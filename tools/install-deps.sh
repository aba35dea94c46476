#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  libwebkit2gtk-4.1-dev libgtk-3-dev \
  nlohmann-json3-dev libbrotli-dev brotli libicu-dev libssl-dev \
  libgtest-dev libgmock-dev googletest \
  xvfb xauth openbox imagemagick xdotool wmctrl x11-utils \
  nodejs ca-certificates curl iproute2 \
  fonts-dejavu-core fonts-noto-color-emoji dbus-x11
