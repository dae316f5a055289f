#!/usr/bin/env bash
# What carray-embed itself costs, side by side with reading the data: for a random data file
# in the page cache, the median wall time of `cat` to /dev/null, of carray-embed by the
# assembly route (one pass for the length and the digest), by the coff route (the bytes copied
# into an object, against `cat` writing them to a file: the least any writer of them takes) and
# by carray's text, and of carray's own run writing the same text.
# Usage: bash bench/embed_speed.sh [size_mib (64)] [runs (7)]
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-64}
runs=${2:-7}
build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCARRAY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target carray carray-embed >/dev/null
work=$(mktemp -d "$PWD/$build/speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/data"
cat "$work/data" >/dev/null

# The median of `runs` timed runs of a command, in seconds; the files it makes go first.
median() {
    local times=()
    for _ in $(seq "$runs"); do
        rm -rf "$work/out" "$work/carray.c" "$work/copy"
        local start=$EPOCHREALTIME
        "$@" >/dev/null
        times+=("$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.4f", e - s }')")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

cat_time=$(median cat "$work/data")
copy_data() { cat "$work/data" >"$work/copy"; }
copy_time=$(median copy_data)
asm_time=$(median "$build/carray-embed" --asm "$work/data" blob "$work/out")
coff_time=$(median "$build/carray-embed" --coff x64 "$work/data" blob "$work/out")
text_time=$(median "$build/carray-embed" "$work/data" blob "$work/out")
carray_time=$(median "$build/carray" "$work/data" "$work/carray.c" blob)
echo "data: $mib MiB in the page cache, medians of $runs runs"
echo
echo "| cat | carray-embed --asm | asm/cat | cat > file | carray-embed --coff x64 | coff/cat | coff/(cat > file) | carray-embed (text) | carray | text/carray |"
echo "|---|---|---|---|---|---|---|---|---|---|"
awk -v c="$cat_time" -v a="$asm_time" -v w="$copy_time" -v o="$coff_time" -v t="$text_time" \
    -v r="$carray_time" 'BEGIN {
    printf "| %.3f s | %.3f s | %.2f | %.3f s | %.3f s | %.2f | %.2f | %.3f s | %.3f s | %.2f |\n",
        c, a, a / c, w, o, o / c, o / w, t, r, t / r }'
