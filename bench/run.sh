#!/usr/bin/env bash
# Builds carray and its baselines in Release, and carray once more built along with a Debug
# project, and runs the benchmark.
# Usage: bash bench/run.sh [size_mib (64)] [runs (5)]
set -euo pipefail
cd "$(dirname "$0")/.."
build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCARRAY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target carray carray_plain carray_ceiling carray_benchmark
parent=$build/parent
mkdir -p "$parent"
printf 'cmake_minimum_required(VERSION 3.18)\nproject(parent LANGUAGES CXX)\nadd_subdirectory("%s" carray)\n' \
    "$PWD" >"$parent/CMakeLists.txt"
cmake -S "$parent" -B "$parent/build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$parent/build" -j"$(nproc)" --target carray >/dev/null
work=$(mktemp -d "$PWD/$build/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/carray_benchmark" "$build/carray" "$build/bench/carray_plain" \
    "$build/bench/carray_ceiling" "$work" "${1:-64}" "${2:-5}" "$parent/build/carray/carray"
