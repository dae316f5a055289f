#!/usr/bin/env bash
# What compiling an embedded array costs, by route: for random data files of each size,
# carray-embed makes the array's source by the assembly route (.incbin) and by carray's text,
# and gcc, g++, clang and clang++ compile each to an object file (-O2), measured with
# /usr/bin/time: wall time and peak memory. Prints one table, a row per size and route.
# Usage: bash bench/compile_cost.sh [size_mib ...]     (default: 1 16 64)
# COMPILERS="x86_64-w64-mingw32-gcc ..." names other compilers, e.g. cross compilers, whose
# route is the same: any GCC or Clang takes the assembly route.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x /usr/bin/time ]; then
    echo "compile_cost.sh: needs /usr/bin/time (apt-get install time)" >&2
    exit 1
fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 16 64)
compilers=()
for compiler in ${COMPILERS:-gcc g++ clang clang++}; do
    if command -v "$compiler" >/dev/null; then compilers+=("$compiler"); fi
done

build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCARRAY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target carray-embed >/dev/null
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
    awk -v start="$start" -v end="$end" '{ printf "%.2f s | %.0f MiB", end - start, $1 / 1024 }' \
        "$work/memory"
}

header="| data | route | carray-embed"
rule="|---|---|---"
for compiler in "${compilers[@]}"; do
    header+=" | $compiler time | $compiler memory"
    rule+="|---|---"
done
echo "$header |"
echo "$rule|"
for mib in "${sizes[@]}"; do
    head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/data"
    for route in asm text; do
        rm -rf "$work/carray"
        option=()
        [ "$route" = asm ] && option=(--asm)
        start=$EPOCHREALTIME
        "$build/carray-embed" "${option[@]}" "$work/data" blob "$work/carray"
        row="| $mib MiB | $route | $(awk -v s="$start" -v e="$EPOCHREALTIME" \
            'BEGIN { printf "%.2f s", e - s }')"
        for compiler in "${compilers[@]}"; do
            language=c
            case $compiler in *++) language=c++ ;; esac
            row+=" | $(measure "$compiler" -x "$language" -O2 -c -o "$work/blob.o" \
                "$work/carray/blob.c")"
        done
        echo "$row |"
    done
done
