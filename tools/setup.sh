#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the build needs (Debian 12) and builds into ./build.
# Usage: tools/setup.sh [--tests]   (--tests also installs what the tests need)
# VINYLOX_CMAKE_OPTIONS, when set, is handed to cmake (the test command sets
# -DVINYLOX_WERROR=ON there).
set -e
cd "$(dirname "$0")/.."

need="build-essential cmake pkg-config liballegro4-dev libmpg123-dev libsndfile1-dev libxmp-dev libcdio-dev libasound2-dev
      libgtest-dev libncurses-dev python3 lame libsystemd-dev"
if [ "$1" = "--tests" ]; then
    need="$need python3-pyte sox flac vorbis-tools opus-tools mpg123 xmp cups cups-client cups-bsd clang-14 libclang-rt-14-dev libfuzzer-14-dev
          dbus playerctl man-db lintian
          xvfb xfonts-base xterm xdotool tmux rxvt-unicode"
fi
# groff makes the help file from the manual page at build time.
need="$need groff-base"

missing=""
for p in $need; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $VINYLOX_CMAKE_OPTIONS >/dev/null
cmake --build build -j"$jobs"
