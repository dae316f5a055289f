#!/usr/bin/env bash
# What compiling an embedded array costs, by route: for random data files of each size,
# carray-embed makes the array's source by the assembly route (.incbin) and by carray's text,
# and gcc, g++, clang and clang++ compile each to an object file (-O2), measured with
# /usr/bin/time: wall time and peak memory. Prints one table, a row per size and route.
# Usage: bash bench/compile_cost.sh [size_mib ...]     (default: 1 16 64)
# COMPILERS="x86_64-w64-mingw32-gcc ..." names other compilers, e.g. cross compilers, whose
# route is the same: any GCC or Clang takes the assembly route.
# FIGURES=folder also writes the figures as data files there for bench/plot.sh to draw:
# compile_time.dat and compile_memory.dat (e.g. FIGURES=bench/figures, then bash bench/plot.sh).
set -euo pipefail
figures=${FIGURES:+$(realpath -m "$FIGURES")}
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

# Runs a command; prints its wall time in seconds and its peak resident memory in MiB.
measure() {
    local start=$EPOCHREALTIME
    if ! /usr/bin/time -f "%M" -o "$work/memory" "$@" >/dev/null 2>"$work/errors"; then
        cat "$work/errors" >&2
        return 1
    fi
    local end=$EPOCHREALTIME
    awk -v start="$start" -v end="$end" '{ printf "%.2f %.0f\n", end - start, $1 / 1024 }' \
        "$work/memory"
}

# The figures' data files, when FIGURES names a folder: a row a size, a column a tool and route.
if [ -n "$figures" ]; then
    mkdir -p "$figures"
    time_header="data (MiB)"
    memory_header="data (MiB)"
    for route in asm text; do
        time_header+=",carray-embed: $route"
        for compiler in "${compilers[@]}"; do
            time_header+=",$compiler: $route"
            memory_header+=",$compiler: $route"
        done
    done
    {
        echo "# title: Compiling a random data file's array to an object (-O2), by route: wall time"
        echo "# x: data (MiB)"
        echo "# y: wall time (s)"
        echo "# log: xy"
        echo "$time_header"
    } >"$figures/compile_time.dat"
    {
        echo "# title: Compiling a random data file's array to an object (-O2), by route: peak memory"
        echo "# x: data (MiB)"
        echo "# y: peak resident memory (MiB)"
        echo "# log: xy"
        echo "$memory_header"
    } >"$figures/compile_memory.dat"
fi

header="| data | route | carray-embed"
rule="|---|---|---"
for compiler in "${compilers[@]}"; do
    header+=" | $compiler time | $compiler memory"
    rule+="|---|---"
done
echo "$header |"
echo "$rule|"
for mib in "${sizes[@]}"; do
    time_row=$mib
    memory_row=$mib
    head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/data"
    for route in asm text; do
        rm -rf "$work/carray"
        option=()
        [ "$route" = asm ] && option=(--asm)
        start=$EPOCHREALTIME
        "$build/carray-embed" "${option[@]}" "$work/data" blob "$work/carray"
        embed_time=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", e - s }')
        row="| $mib MiB | $route | $embed_time s"
        time_row+=",$embed_time"
        for compiler in "${compilers[@]}"; do
            language=c
            case $compiler in *++) language=c++ ;; esac
            cost=$(measure "$compiler" -x "$language" -O2 -c -o "$work/blob.o" \
                "$work/carray/blob.c")
            read -r seconds mebibytes <<<"$cost"
            row+=" | $seconds s | $mebibytes MiB"
            time_row+=",$seconds"
            memory_row+=",$mebibytes"
        done
        echo "$row |"
    done
    if [ -n "$figures" ]; then
        echo "$time_row" >>"$figures/compile_time.dat"
        echo "$memory_row" >>"$figures/compile_memory.dat"
    fi
done
