#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test: once on the normal build,
# once on a build with AddressSanitizer and UndefinedBehaviorSanitizer. Before
# that, every build type is built with GCC and with clang.
set -e
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
# Here every compiler warning is an error (a plain build only reports them).
export VINYLOX_CMAKE_OPTIONS="-DVINYLOX_WERROR=ON"
tools/setup.sh --tests
# Every build type with GCC and with clang builds without a warning.
tools/build_types.sh
# Libraries link only down their layers (start-up, players, engines, services, console, platform),
# and include only headers of the libraries they link.
/usr/bin/python3 tools/check_layers.py build
# The printing test talks to a real spooler; as root we can start one.
if [ "$(id -u)" = 0 ] && tests/support/start_cups.sh; then export VINYLOX_REQUIRE_CUPS=1; fi
jobs=$(nproc 2>/dev/null || echo 2)
# Many tests play sound in real time: two at a time keeps their timing honest.
tests_at_once=2
(cd build && ctest --output-on-failure -j"$tests_at_once")
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVINYLOX_SANITIZE=ON $VINYLOX_CMAKE_OPTIONS >/dev/null
cmake --build build-sanitize -j"$jobs"
# The spooler may have been started by another run on this machine and gone with it.
if [ -n "${VINYLOX_REQUIRE_CUPS:-}" ]; then tests/support/start_cups.sh; fi
(cd build-sanitize && ctest --output-on-failure -j"$tests_at_once")
# Two minutes of random keys over every player, under the sanitizers.
VINYLOX_BIN="$top/build-sanitize/vinylox" /usr/bin/python3 tests/soak/soak.py 120 \
    build-sanitize/demo-songs tests/fixtures/mp3 tests/fixtures/modules
# Every reader of outside bytes under libFuzzer for a minute, on its seeds.
fuzz/run 60
