#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the build needs (Debian 12), builds, and makes the Debian package
# build/vinylox_<version>_<architecture>.deb (binary stripped, dependencies found
# from it by dpkg-shlibdeps).
set -e
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/setup.sh"
cmake --build "$top/build" --target package
