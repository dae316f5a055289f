#!/usr/bin/env bash
# A table of 10,000 files of 1 KiB (named as a site's files are, from bench/table_costs's fixed
# generator) in a C program, built by Bazel with the rules of bazel/defs.bzl and by CMake with
# Ninja, each with carray-embed already built: the first build, an edit of one file that keeps
# its length, and a build with nothing changed, the median of 3 runs each. Then a second
# checkout of the Bazel workspace in another folder, from an empty output root with the first's
# disk cache: its time and Bazel's count of cache hits. Bazel runs offline, with the local
# repositories of docs/bazel.md.
# Usage: bash bench/bazel_edits.sh
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
for tool in bazel cmake ninja "${CC:-cc}"; do
    if ! command -v "$tool" >/dev/null; then
        echo "bazel_edits.sh: needs $tool (apt-get install bazel-bootstrap cmake ninja-build gcc)" >&2
        exit 1
    fi
done
source=$PWD
mkdir -p build-bench
work=$(mktemp -d "$PWD/build-bench/bazel-edits.XXXXXX")
roots=()
cleanup() {
    for root in "${roots[@]}"; do
        bazel --output_user_root="$root" shutdown >/dev/null 2>&1 || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", e - s }'
}

# The repositories Bazel 4.2 would download, as docs/bazel.md writes them.
offline=$work/offline
mkdir -p "$offline/rules_cc/cc" "$offline/rules_java/java" "$offline/remote_coverage_tools"
for rule in cc_binary cc_library cc_test cc_import cc_proto_library cc_toolchain \
    cc_toolchain_suite objc_library objc_import; do
    printf 'def %s(**kwargs):\n    native.%s(**kwargs)\n' "$rule" "$rule"
done >"$offline/rules_cc/cc/defs.bzl"
for rule in java_binary java_import java_library java_plugin java_test \
    java_package_configuration java_runtime java_toolchain; do
    printf 'def %s(**kwargs):\n    native.%s(**kwargs)\n' "$rule" "$rule"
done >"$offline/rules_java/java/defs.bzl"
touch "$offline"/rules_{cc,java}/{WORKSPACE,BUILD} "$offline/rules_cc/cc/BUILD" \
    "$offline/rules_java/java/BUILD" "$offline/remote_coverage_tools/WORKSPACE"
printf '%s\n' 'package(default_visibility = ["//visibility:public"])' \
    'filegroup(name = "coverage_report_generator")' 'filegroup(name = "lcov_merger")' \
    >"$offline/remote_coverage_tools/BUILD"

"${CC:-cc}" -O2 -o "$work/make_tree" bench/table_costs/make_tree.c
# The program and the table, for both builds.
write_project() {
    local folder=$1
    mkdir -p "$folder"
    "$work/make_tree" "$folder/tree" 10000 1024
    cat >"$folder/main.c" <<'EOF'
#include "carray/tree.h"
#include <stdio.h>
int main(void) {
    printf("%lu\n", (unsigned long)tree_count);
    return 0;
}
EOF
}

# A file of the tree to edit, keeping its length.
edit_one() {
    local file
    file=$(find "$1/tree" -type f | sort | sed -n 5000p)
    printf 'E' | dd of="$file" bs=1 seek=0 conv=notrunc status=none
    printf '%s' "$RANDOM" | dd of="$file" bs=1 seek=1 conv=notrunc status=none
}

bazel_workspace() {
    local folder=$1
    write_project "$folder"
    cat >"$folder/WORKSPACE" <<EOF
local_repository(name = "carray", path = "$source")
load("@carray//bazel:repositories.bzl", "carray_dependencies")
carray_dependencies()
EOF
    cat >"$folder/BUILD.bazel" <<'EOF'
load("@carray//bazel:defs.bzl", "carray_embed", "carray_embed_files")
carray_embed_files(name = "tree", srcs = glob(["tree/**"]), strip_prefix = "tree")
cc_binary(name = "app", srcs = ["main.c"], deps = [":tree"])
# Built first, so that carray-embed, which the rules build for the machine that runs the
# actions, is there before the table's build is timed.
carray_embed(name = "warm", src = "main.c")
EOF
}

bazel_in() {
    local folder=$1 root=$2
    shift 2
    (cd "$folder" && bazel --output_user_root="$root" build --symlink_prefix=/ \
        --override_repository=rules_cc="$offline/rules_cc" \
        --override_repository=rules_java="$offline/rules_java" \
        --override_repository=remote_coverage_tools="$offline/remote_coverage_tools" "$@")
}

cmake_build() {
    cmake --build "$1/build" --target app
}

declare -A first edit noop
for run in 1 2 3; do
    folder=$work/bazel$run
    root=$work/bazel-root$run
    roots+=("$root")
    bazel_workspace "$folder"
    cache=--disk_cache=$work/disk$run
    bazel_in "$folder" "$root" "$cache" //:warm >/dev/null 2>&1
    first[bazel]+="$(seconds bazel_in "$folder" "$root" "$cache" //:app) "
    edit_one "$folder"
    edit[bazel]+="$(seconds bazel_in "$folder" "$root" "$cache" //:app) "
    noop[bazel]+="$(seconds bazel_in "$folder" "$root" "$cache" //:app) "

    folder=$work/cmake$run
    write_project "$folder"
    cat >"$folder/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(edits LANGUAGES C)
add_subdirectory("$source" carray)
add_executable(app main.c)
carray_embed_files(app tree DIRECTORY tree)
EOF
    cmake -S "$folder" -B "$folder/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$folder/build" --target carray-embed >/dev/null
    first[cmake]+="$(seconds cmake_build "$folder") "
    edit_one "$folder"
    edit[cmake]+="$(seconds cmake_build "$folder") "
    noop[cmake]+="$(seconds cmake_build "$folder") "
done

echo "| 10,000 files of 1 KiB, seconds (median of 3) | first build | one-file edit | nothing changed |"
echo "|---|---|---|---|"
for tool in bazel cmake; do
    name=$([ "$tool" = bazel ] && echo "Bazel 4.2, linux-sandbox" || echo "CMake with Ninja")
    printf '| %s | %s | %s | %s |\n' "$name" \
        "$(tr ' ' '\n' <<<"${first[$tool]}" | grep . | median)" \
        "$(tr ' ' '\n' <<<"${edit[$tool]}" | grep . | median)" \
        "$(tr ' ' '\n' <<<"${noop[$tool]}" | grep . | median)"
done

# A second checkout of the first run's workspace, in another folder, from an empty output root,
# with the disk cache that the first run filled: carray-embed's build and the table's, timed
# together.
second=$work/elsewhere/second
mkdir -p "$second"
cp -r "$work/bazel1/." "$second"
root=$work/bazel-root-second
roots+=("$root")
start=$EPOCHREALTIME
summary=$(bazel_in "$second" "$root" --disk_cache="$work/disk1" //:app 2>&1 | grep 'processes' |
    tail -1)
echo
echo "A second checkout from the disk cache: $(awk -v s="$start" -v e="$EPOCHREALTIME" \
    'BEGIN { printf "%.2f", e - s }') s; Bazel: ${summary#INFO: }"
