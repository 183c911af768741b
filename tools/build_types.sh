#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything (tests included) in the four build types with GCC and with
# clang, warnings as errors, each into build-types/<compiler>-<type>.
# Usage: tools/build_types.sh [jobs]
set -e
top="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${1:-$(nproc 2>/dev/null || echo 2)}"
for compiler in gcc clang; do
    if [ "$compiler" = gcc ]; then cc=gcc; cxx=g++; else cc=clang-14; cxx=clang++-14; fi
    for type in Release RelWithDebInfo Debug MinSizeRel; do
        dir="$top/build-types/$compiler-$type"
        echo "$compiler $type"
        CC=$cc CXX=$cxx cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=$type -DVINYLOX_WERROR=ON >/dev/null
        cmake --build "$dir" -j"$jobs" >"$dir.log" 2>&1 || { tail -40 "$dir.log"; exit 1; }
    done
done
