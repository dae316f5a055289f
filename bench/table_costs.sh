#!/usr/bin/env bash
# What a table of files costs the program that holds it, on the assembly route in Release
# (-O2), each table in a program of its own built from bench/table_costs/main.cpp: tables of
# 1,000 and 100,000 files of 256 bytes and 10,000 files of 1 KiB, named as a site's files are
# (manual/sub3/page0123.html, from a fixed generator), and CMake's HTML documentation where
# Debian's cmake-doc is installed (its links taken as files). Printed as Markdown tables:
# 1. _find, in ns per lookup, against std::unordered_map<std::string_view, const void *> built
#    from the same paths in the same program: 200,000 keys, copies of the table's paths taken
#    in turn and shuffled, the best of 5 passes; and the same keys with their last byte
#    changed, which neither holds;
# 2. the stripped program's bytes per file beyond the files' own bytes, against the same
#    program with a table of one file: (size - one-file size - (bytes - one file's bytes)) /
#    (files - 1), and of those the dynamic relocations (.rela.dyn), which the loader applies;
# 3. the program's start, one lookup then exit, each program run 20 times in turn with the
#    others (fork, exec, wait4): the fastest and median wall time, the median processor time,
#    page faults and peak RSS, and VmRSS read at the start of main (the median of 5 runs);
# 4. carray-embed's step for the sources of the 100,000 files, the command that Ninja runs for
#    them, alone: from nothing (its outputs and cache removed; the files in the page cache) and
#    again with nothing changed, 5 runs each.
# FIGURES=folder also writes the lookups of the generated tables (1.) by their files as
# table_lookups.dat there for bench/plot.sh to draw.
# Usage: bash bench/table_costs.sh
set -euo pipefail
shopt -s inherit_errexit
figures=${FIGURES:+$(realpath -m "$FIGURES")}
cd "$(dirname "$0")/.."
for tool in ninja "${CC:-cc}" strip size readelf; do
    if ! command -v "$tool" >/dev/null; then
        echo "table_costs.sh: needs $tool (apt-get install ninja-build gcc binutils)" >&2
        exit 1
    fi
done
docs=/usr/share/doc/cmake-data/html
mkdir -p build-bench
work=$(mktemp -d "$PWD/build-bench/table-costs.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/project/build

# 1234567 as 1,234,567.
grouped() {
    local number=$1 text=""
    while [ "${#number}" -gt 3 ]; do
        text=",${number: -3}$text"
        number=${number:0:${#number}-3}
    done
    echo "$number$text"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", e - s }'
}

mkdir -p "$work/trees"
"${CC:-cc}" -O2 -o "$work/make_tree" bench/table_costs/make_tree.c
"$work/make_tree" "$work/trees/one" 1 256
"$work/make_tree" "$work/trees/1000" 1000 256
"$work/make_tree" "$work/trees/10000" 10000 1024
"$work/make_tree" "$work/trees/100000" 100000 256
tables="one 1000 10000 100000"
if [ -d "$docs" ]; then
    tables="$tables docs"
else
    echo "No $docs (apt-get install cmake-doc): its rows are left out." >&2
fi

mkdir -p "$work/project"
{
    echo "cmake_minimum_required(VERSION 3.20)"
    echo "project(table_costs LANGUAGES C CXX)"
    echo "add_subdirectory(\"$PWD\" carray)"
    # After carray's own folder, so that only the tables and the programs take them.
    echo "set(CMAKE_CXX_STANDARD 17)"
    echo "set(CMAKE_C_FLAGS_RELEASE \"-O2 -DNDEBUG\")"
    echo "set(CMAKE_CXX_FLAGS_RELEASE \"-O2 -DNDEBUG\")"
    echo "add_executable(spawn_timer \"$PWD/bench/table_costs/spawn_timer.c\")"
    for table in $tables; do
        echo "add_executable(app_$table \"$PWD/bench/table_costs/main.cpp\")"
        if [ "$table" = docs ]; then
            echo "carray_embed_files(app_docs t DIRECTORY \"$docs\" FOLLOW_LINKS)"
        else
            echo "carray_embed_files(app_$table t DIRECTORY \"$work/trees/$table\")"
        fi
    done
} >"$work/project/CMakeLists.txt"
cmake -S "$work/project" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

compiler=$(awk -F'"' '/CMAKE_C_COMPILER_ID |CMAKE_C_COMPILER_VERSION / { printf "%s ", $2 }' \
    "$build"/CMakeFiles/*/CMakeCCompiler.cmake)
pie=$(readelf -h "$build/app_one" | grep -q "DYN" && echo "PIE" || echo "no PIE")
echo "$(uname -m), ${compiler}($pie), $(nproc) cores"

declare -A label files bytes
label[one]="one file of 256 bytes"
label[1000]="1,000 files of 256 bytes"
label[10000]="10,000 files of 1 KiB"
label[100000]="100,000 files of 256 bytes"
label[docs]="CMake's documentation"
for table in $tables; do
    info=$("$build/app_$table" info)
    read -r "files[$table]" "bytes[$table]" <<<"$info"
done
if [ -n "${files[docs]:-}" ]; then
    label[docs]="CMake's documentation, $(grouped "${files[docs]}") files"
fi

echo
echo "Lookups by path, ns per lookup (the best of 5 passes of 200,000):"
echo
echo "| table | _find, present | _find, absent | unordered_map, present | unordered_map, absent |"
echo "|---|---|---|---|---|"
lookups=()
for table in $tables; do
    [ "$table" = one ] && continue
    # The program checks that every key was found or missed as it should.
    times=$("$build/app_$table" bench)
    read -r find_hit find_miss map_hit map_miss <<<"$times"
    echo "| ${label[$table]} | $find_hit ns | $find_miss ns" \
        "| $map_hit ns | $map_miss ns |"
    # The generated trees alone: CMake's documentation is no point on their line.
    [ "$table" = docs ] || lookups+=("${files[$table]},$find_hit,$find_miss,$map_hit,$map_miss")
done
if [ -n "$figures" ]; then
    mkdir -p "$figures"
    {
        echo "# title: Lookups by path: a table's _find against std::unordered_map in the same program"
        echo "# x: files in the table"
        echo "# y: ns per lookup (the best of 5 passes of 200,000)"
        echo "# log: x"
        echo "files,_find: present,_find: absent,unordered_map: present,unordered_map: absent"
        printf '%s\n' "${lookups[@]}"
    } >"$figures/table_lookups.dat"
fi

stripped_size() {
    strip -o "$work/stripped" "$1"
    stat -c %s "$work/stripped"
}
# The bytes of the program's dynamic relocations, which the loader applies at each start.
relocation_size() {
    size -A "$1" | awk '$1 ~ /^\.rela?\.dyn$/ { s += $2 } END { print s + 0 }'
}
echo
echo "The program's bytes beyond the files' own, stripped, against the same program with a" \
    "table of one file:"
echo
echo "| table | files' bytes | program | per file beyond its bytes | of which relocations |"
echo "|---|---|---|---|---|"
one_size=$(stripped_size "$build/app_one")
one_relocations=$(relocation_size "$build/app_one")
echo "| ${label[one]} | ${bytes[one]} | $(grouped "$one_size") | | |"
for table in $tables; do
    [ "$table" = one ] && continue
    size=$(stripped_size "$build/app_$table")
    relocations=$(relocation_size "$build/app_$table")
    beyond=$(awk -v s="$size" -v o="$one_size" -v b="${bytes[$table]}" -v ob="${bytes[one]}" \
        -v n="${files[$table]}" 'BEGIN { printf "%.1f", (s - o - (b - ob)) / (n - 1) }')
    relocated=$(awk -v r="$relocations" -v o="$one_relocations" -v n="${files[$table]}" \
        'BEGIN { printf "%.1f", (r - o) / (n - 1) }')
    echo "| ${label[$table]} | $(grouped "${bytes[$table]}") | $(grouped "$size") |" \
        "$beyond bytes | $relocated bytes |"
done

echo
echo "The program's start, one lookup then exit (20 runs of each program in turn), and its" \
    "resident memory:"
echo
echo "| table | start, fastest | start, median | processor time, median | page faults |" \
    "peak RSS | VmRSS at main |"
echo "|---|---|---|---|---|---|---|"
programs=()
for table in $tables; do
    programs+=("$build/app_$table")
done
"$build/spawn_timer" 20 "${programs[@]}" >"$work/starts"
for table in $tables; do
    read -r fastest middle cpu faults peak
    at_main=$(for _ in 1 2 3 4 5; do "$build/app_$table" rss </dev/null; done | median)
    echo "| ${label[$table]} | $(grouped "$fastest") µs | $(grouped "$middle") µs |" \
        "$(grouped "$cpu") µs | $(grouped "$faults") | $(grouped "$peak") KiB |" \
        "$(grouped "$at_main") KiB |"
done <"$work/starts"

# carray-embed's step for the table's sources, as Ninja runs it (the last of the commands that
# lead to it), from the folder that the step writes into, its header aside.
step_command=$(cd "$build" && ninja -t commands carray_embed/app_100000/carray/t.c | tail -1)
outputs=$build/carray_embed/app_100000/carray
run_step() {
    sh -c "$step_command"
}
from_nothing=$(for _ in 1 2 3 4 5; do
    find "$outputs" -mindepth 1 -maxdepth 1 ! -name t.h -exec rm -rf {} +
    seconds run_step
done | sort -n)
unchanged=$(for _ in 1 2 3 4 5; do seconds run_step; done | sort -n)
echo
echo "carray-embed's step for the sources of 100,000 files of 256 bytes, 5 runs each:"
echo
echo "| step | median | fastest | slowest |"
echo "|---|---|---|---|"
echo "| from nothing (its outputs and cache removed) | $(median <<<"$from_nothing") s" \
    "| $(head -1 <<<"$from_nothing") s | $(tail -1 <<<"$from_nothing") s |"
echo "| nothing changed | $(median <<<"$unchanged") s | $(head -1 <<<"$unchanged") s" \
    "| $(tail -1 <<<"$unchanged") s |"
