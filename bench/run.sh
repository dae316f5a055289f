#!/usr/bin/env bash
# Builds carray and its baselines in Release and runs the benchmark.
# Usage: bash bench/run.sh [size_mib (64)] [runs (5)]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCARRAY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target carray carray_plain carray_ceiling carray_benchmark
work=$(mktemp -d "$PWD/$build/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/carray_benchmark" "$build/carray" "$build/bench/carray_plain" \
    "$build/bench/carray_ceiling" "$work" "${1:-64}" "${2:-5}"
