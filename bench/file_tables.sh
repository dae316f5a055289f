#!/usr/bin/env bash
# What a table of files costs to build and to look up, on the assembly route: 10,000 files of
# 1 KiB, 1,000 files of 4 KiB and 100,000 files of 256 bytes with Ninja, and 10,000 files of
# 1 KiB and 100,000 of 256 bytes with Makefiles (the configure, the first build of a program that uses the table at
# -j$(nproc), a build with nothing to do, the rebuild after one file is edited in place with its
# length kept), one 64 MiB file (the table object's compile: time and peak memory), and _find
# over the 10,000 paths, in nanoseconds per lookup of a random existing path and of an absent
# one. The tables of 10,000 files and more are ones that carray-embed looks at itself on every
# build (CARRAY_EMBED_CHECK_FILES_FROM), in place of the build tool.
# FIGURES=folder also writes the builds with nothing to do and after the edit, by the table's
# files, as table_edits.dat there for bench/plot.sh to draw.
# Usage: bash bench/file_tables.sh
set -euo pipefail
figures=${FIGURES:+$(realpath -m "$FIGURES")}
cd "$(dirname "$0")/.."
if ! command -v ninja >/dev/null || [ ! -x /usr/bin/time ]; then
    echo "file_tables.sh: needs ninja and /usr/bin/time (apt-get install ninja-build time)" >&2
    exit 1
fi
mkdir -p build-bench
work=$(mktemp -d "$PWD/build-bench/tables.XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", e - s }'
}

# A project whose program looks its table up, or times the lookups when given an argument.
make_project() {
    local project=$1
    mkdir -p "$project"
    cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(tables LANGUAGES C)
add_subdirectory("$PWD" carray)
add_executable(app main.c)
carray_embed_files(app t DIRECTORY data)
CMAKE
    cat >"$project/main.c" <<'C'
#include "carray/t.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
int main(int argc, char **argv) {
    enum { lookups = 2000000 };
    static const char *keys[lookups];
    static char absent[lookups][32];
    size_t i, found = 0;
    double start;
    if (argc < 2) {
        return t_find(carray_file_path(t_files)) == t_files ? 0 : 1;
    }
    srand(1);
    for (i = 0; i < lookups; ++i) {
        const struct carray_file *file = t_files + (size_t)rand() % t_count;
        keys[i] = carray_file_path(file);
        snprintf(absent[i], sizeof absent[i], "d%d/absent%d", rand() % 100, rand());
    }
    start = now();
    for (i = 0; i < lookups; ++i) found += t_find(keys[i]) != NULL;
    printf("%.0f", (now() - start) / lookups * 1e9);
    start = now();
    for (i = 0; i < lookups; ++i) found += t_find(absent[i]) != NULL;
    printf(" %.0f\n", (now() - start) / lookups * 1e9);
    return found == lookups ? 0 : 1;
}
C
}

# `count` files of `size` bytes, 100 to a folder: d0/f00 to d0/f99, d1/f00 and on.
make_files() {
    local data=$1 count=$2 size=$3
    for ((folder = 0; folder < count / 100; ++folder)); do
        mkdir -p "$data/d$folder"
        head -c $((100 * size)) /dev/urandom | split -a 2 -d -b "$size" - "$data/d$folder/f"
    done
}

configure() {
    cmake -S "$1" -B "$1/build" -G "$2" -DCMAKE_BUILD_TYPE=Release
}

declare -A nothing_by rebuild_by
echo "| case | configure | first build | nothing to do | rebuild after one edit |"
echo "|---|---|---|---|---|"
for files in "10000 1024 Ninja" "1000 4096 Ninja" "100000 256 Ninja" "10000 1024 Unix Makefiles" \
    "100000 256 Unix Makefiles"; do
    read -r count size generator <<<"$files"
    project=$work/p$count-${generator// /}
    make_project "$project"
    mkdir -p "$project/data"
    make_files "$project/data" "$count" "$size"
    # carray-embed is built first, so that the first build is the table's and the program's.
    configure_time=$(seconds configure "$project" "$generator")
    cmake --build "$project/build" --target carray-embed >/dev/null
    first=$(seconds cmake --build "$project/build" -j "$(nproc)")
    nothing=$(seconds cmake --build "$project/build" -j "$(nproc)")
    head -c "$size" /dev/urandom >"$project/data/d0/f00"
    rebuild=$(seconds cmake --build "$project/build" -j "$(nproc)")
    echo "| $count files of $size bytes, $generator | $configure_time s | $first s | $nothing s" \
        "| $rebuild s |"
    nothing_by["$count $generator"]=$nothing
    rebuild_by["$count $generator"]=$rebuild
    if [ "$count" = 10000 ] && [ "$generator" = Ninja ]; then
        read -r existing absent < <("$project/build/app" bench)
    fi
    rm -rf "$project"
done

# A row a table size, a column a generator's build; a size not measured there is left empty.
if [ -n "$figures" ]; then
    mkdir -p "$figures"
    {
        echo "# title: A table's build with nothing to do and after one file's edit (Ninja and Makefiles)"
        echo "# x: files in the table (1,000 of 4 KiB; 10,000 of 1 KiB; 100,000 of 256 bytes)"
        echo "# y: wall time (s)"
        echo "# log: xy"
        echo "files,Ninja: nothing to do,Ninja: one edit,Unix Makefiles: nothing to do,Unix Makefiles: one edit"
        for count in 1000 10000 100000; do
            echo "$count,${nothing_by[$count Ninja]:-},${rebuild_by[$count Ninja]:-}" \
                ",${nothing_by[$count Unix Makefiles]:-},${rebuild_by[$count Unix Makefiles]:-}" |
                tr -d ' '
        done
    } >"$figures/table_edits.dat"
fi

project=$work/large
make_project "$project"
mkdir -p "$project/data"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$project/data/large.bin"
configure "$project" Ninja >/dev/null
cmake --build "$project/build" --target carray_embed_files-app-t >/dev/null
command=$(cd "$project/build" && ninja -t commands \
    CMakeFiles/carray_embed_files-app-t-objects.dir/carray_embed/app/carray/t.c.o |
    tail -1)
/usr/bin/time -f "%e %M" -o "$work/cost" sh -c "cd '$project/build' && $command"
read -r large_time large_memory <"$work/cost"
echo
echo "One file of 64 MiB: the table's object in $large_time s with $((large_memory / 1024)) MiB."
echo "_find over 10,000 paths: $existing ns for an existing path, $absent ns for an absent one."
