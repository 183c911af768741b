#!/bin/sh
# SPDX-License-Identifier: MIT
# What to run before a commit: installs what is missing, builds, checks the layers,
# and runs the tests (all but those labelled slow) once on the normal build and once
# on a build with AddressSanitizer and UndefinedBehaviorSanitizer. The rest (every
# build type with both compilers, the package, the soak, the fuzzing) is .ci/run's.
set -e
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
# Here every compiler warning is an error (a plain build only reports them).
export VINYLOX_CMAKE_OPTIONS="-DVINYLOX_WERROR=ON"
tools/setup.sh --tests
# Libraries link only down their layers (start-up, players, engines, services, console, platform),
# and include only headers of the libraries they link.
/usr/bin/python3 tools/check_layers.py build
# The printing test talks to a real spooler; as root we can start one.
if [ "$(id -u)" = 0 ] && tests/support/start_cups.sh; then export VINYLOX_REQUIRE_CUPS=1; fi
jobs=$(nproc 2>/dev/null || echo 2)
# Many tests play sound in real time; their timing tests count the frames heard, not
# the wall time, so a machine kept busy does not fail them.
tests_at_once=${VINYLOX_TESTS_AT_ONCE:-6}
(cd build && ctest --output-on-failure -LE slow -j"$tests_at_once")
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVINYLOX_SANITIZE=ON $VINYLOX_CMAKE_OPTIONS >/dev/null
cmake --build build-sanitize -j"$jobs"
# The spooler may have been started by another run on this machine and gone with it.
if [ -n "${VINYLOX_REQUIRE_CUPS:-}" ]; then tests/support/start_cups.sh; fi
(cd build-sanitize && ctest --output-on-failure -LE slow -j"$tests_at_once")
