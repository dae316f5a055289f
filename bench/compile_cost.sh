#!/usr/bin/env bash
# What compiling carray's output costs: for random data files of each size, carray's own time,
# then the wall time and peak memory of gcc and clang compiling the declaration (as C, -O2) to
# an object file, measured with /usr/bin/time. Prints one table.
# Usage: bash bench/compile_cost.sh [size_kib ...]     (default: 256 1024 4096)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x /usr/bin/time ]; then
    echo "compile_cost.sh: needs /usr/bin/time (apt-get install time)" >&2
    exit 1
fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(256 1024 4096)
compilers=()
for compiler in gcc clang; do
    if command -v "$compiler" >/dev/null; then compilers+=("$compiler"); fi
done

build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCARRAY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target carray >/dev/null
work=$(mktemp -d "$PWD/$build/compile.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command; prints its wall time in seconds and, as a second cell, its peak resident
# memory in MiB.
measure() {
    local start=$EPOCHREALTIME
    if ! /usr/bin/time -f "%M" -o "$work/memory" "$@" >/dev/null 2>"$work/errors"; then
        cat "$work/errors" >&2
        return 1
    fi
    local end=$EPOCHREALTIME
    awk -v start="$start" -v end="$end" '{ printf "%.3f s | %.0f MiB", end - start, $1 / 1024 }' \
        "$work/memory"
}

header="| data | declaration | carray time | carray memory"
rule="|---|---|---|---"
for compiler in "${compilers[@]}"; do
    header+=" | $compiler time | $compiler memory"
    rule+="|---|---"
done
echo "$header |"
echo "$rule|"
for kib in "${sizes[@]}"; do
    head -c $((kib * 1024)) /dev/urandom >"$work/data"
    rm -f "$work/data.c"
    row="| $kib KiB"
    carray_cost=$(measure "$build/carray" "$work/data" "$work/data.c" data)
    row+=" | $(($(wc -c <"$work/data.c") / 1024)) KiB | $carray_cost"
    for compiler in "${compilers[@]}"; do
        row+=" | $(measure "$compiler" -O2 -c -o "$work/data.o" "$work/data.c")"
    done
    echo "$row |"
done
