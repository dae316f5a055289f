#!/usr/bin/env bash
# What COMPRESS costs and gives, on a real site (CMake's HTML documentation by default, from
# Debian's cmake-doc): the sum of the bytes as they are, as carray-embed's gzip and brotli store
# them beside `gzip -9` and `brotli -q 11` of the same files, and what it stores (a coding only
# where it saves a tenth); a first build of a program with the table, with and without COMPRESS,
# at -j$(nproc); and the rebuild after one page is edited, with and without COMPRESS, beside that
# one page's compression alone, by carray-embed's settings: `brotli -q 11`, and libdeflate's
# level 12 (`libdeflate-gzip -12`, from libdeflate-tools; `gzip -9` where it is missing, which
# takes less time).
# Usage: bash bench/web_codings.sh [<site folder>]
set -euo pipefail
cd "$(dirname "$0")/.."
site=${1:-/usr/share/doc/cmake-data/html}
for tool in ninja gzip brotli; do
    if ! command -v "$tool" >/dev/null; then
        echo "web_codings.sh: needs $tool (apt-get install ninja-build gzip brotli)" >&2
        exit 1
    fi
done
if [ ! -d "$site" ]; then
    echo "web_codings.sh: no site at $site (apt-get install cmake-doc, or give a folder)" >&2
    exit 1
fi
mkdir -p build-bench
work=$(mktemp -d "$PWD/build-bench/codings.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A copy whose links are files, so that one page can be edited and every tool reads the same.
cp -rL "$site" "$work/site"

seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f", e - s }'
}

make_project() {
    local project=$1 options=$2
    mkdir -p "$project"
    cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(codings LANGUAGES C)
add_subdirectory("$PWD" carray)
add_executable(app main.c)
carray_embed_files(app site DIRECTORY "$work/site" $options)
CMAKE
    cat >"$project/main.c" <<'C'
#include "carray/site.h"
#include <stdio.h>
int main(void) {
    size_t i, j, stored[3] = {0, 0, 0}, coded[3] = {0, 0, 0};
    for (i = 0; i < site_count; ++i) {
        const struct carray_metadata *m = site_files[i].metadata;
        for (j = 0; j < m->variant_count; ++j) {
            const struct carray_variant *v = &m->variants[j];
            size_t k = v->encoding[0] == 'i' ? 0 : v->encoding[0] == 'b' ? 1 : 2;
            stored[k] += v->size;
            coded[k] += 1;
        }
    }
    printf("%zu files, %zu bytes; stored: %zu br (%zu bytes), %zu gzip (%zu bytes)\n",
           site_count, stored[0], coded[1], stored[1], coded[2], stored[2]);
    return 0;
}
C
}

files=$(find "$work/site" -type f | wc -l)
original=$(find "$work/site" -type f -exec cat {} + | wc -c)
echo "site: $site, $files files, $original bytes"

# The tools on each file, one at a time on every core, as a build would run them; the sh -c
# script's $f is its own.
tool_sum() {
    # shellcheck disable=SC2016
    find "$work/site" -type f -print0 | xargs -0 -P "$(nproc)" -n 50 sh -c \
        'for f; do '"$1"' "$f" | wc -c; done' sh | awk '{ s += $1 } END { print s }'
}
gzip_start=$EPOCHREALTIME
gzip_sum=$(tool_sum 'gzip -9 -n -c')
gzip_time=$(awk -v s="$gzip_start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", e - s }')
brotli_start=$EPOCHREALTIME
brotli_sum=$(tool_sum 'brotli -q 11 -c')
brotli_time=$(awk -v s="$brotli_start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", e - s }')

for variant in plain coded; do
    options=""
    [ "$variant" = coded ] && options="COMPRESS br gzip"
    make_project "$work/$variant" "$options"
    cmake -S "$work/$variant" -B "$work/$variant/build" -G Ninja >/dev/null
    # carray-embed first, so that the first build's time is the table's alone.
    cmake --build "$work/$variant/build" --target carray-embed >/dev/null
    first=$(seconds cmake --build "$work/$variant/build" -j"$(nproc)")
    echo "$variant: first build ${first} s at -j$(nproc)"
done
cache="$work/coded/build/carray_embed/app/carray/.site.carray-embed-cache"
carray_gzip=$(cat "$cache"/*.gz | wc -c)
carray_brotli=$(cat "$cache"/*.br | wc -c)
echo "gzip -9: $gzip_sum bytes (${gzip_time} s on $(nproc) cores); carray-embed's gzip: $carray_gzip bytes"
echo "brotli -q 11: $brotli_sum bytes (${brotli_time} s on $(nproc) cores); carray-embed's br: $carray_brotli bytes"
"$work/coded/build/app"

# One page edited, thirteen times: the rebuild with and without COMPRESS, in turn, and the
# page's own compression; then the means of the last twelve, and the edit with COMPRESS over the
# plain one and the compression together (the aim: 1.1 at most). The first edit after a first
# build is shown apart: its run checks every coding that the first build made, once (a coding's
# times are not older than the run that made it).
gzip_alone="gzip -9"
command -v libdeflate-gzip >/dev/null && gzip_alone="libdeflate-gzip -12"
page=$(find "$work/site" -name '*.html' -size +20k -print -quit)
for round in $(seq 0 12); do
    echo "<!-- edit $round -->" >>"$page"
    plain=$(seconds cmake --build "$work/plain/build")
    coded=$(seconds cmake --build "$work/coded/build")
    alone=$(seconds sh -c "brotli -q 11 -c '$page' >/dev/null; $gzip_alone -c '$page' >/dev/null")
    what="edit of $(wc -c <"$page") bytes"
    [ "$round" = 0 ] && what="first edit, of $(wc -c <"$page") bytes"
    echo "$what: ${plain} s plain, ${coded} s with COMPRESS, ${alone} s to compress the page alone ($gzip_alone)"
done | tee "$work/edits"
grep -v '^first' "$work/edits" |
    awk '{ p += $5; c += $8; a += $12; n++ }
         END { printf "mean of %d edits after the first: %.3f s plain, %.3f s with COMPRESS, %.3f s to compress; ratio %.2f\n",
               n, p / n, c / n, a / n, c / (p + a) }'
