#!/usr/bin/env bash
# Prints how fast installers are checksummed compared with reading them (cat, a plain read loop)
# and with zlib's and libdeflate's crc32. Called by scripts/bench.sh with the built benchmark.
#   scripts/bench-crc.sh CRC_BENCH_BINARY [SIZE_MIB] [REPEATS]
set -euo pipefail

bench=$1
size_mib=${2:-1024}
repeats=${3:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/ft-crc-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

file="$work/installer.bin"
echo "creating a ${size_mib} MiB file of random bytes"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$file"
# Warm the page cache so that every figure measures the same cached reads.
cat "$file" > /dev/null
cat "$file" > /dev/null

bytes=$(stat -c %s "$file")
times=()
for _ in 1 2 3 4 5; do
    t0=$(date +%s.%N)
    cat "$file" > /dev/null
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.9f", b - a }')")
done
median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 3p)
cat_rate=$(awk -v b="$bytes" -v s="$median" 'BEGIN { printf "%.2f", b / s / 1e9 }')
echo "cat FILE > /dev/null   ${cat_rate} GB/s (median of 5)"

"$bench" "$file" "$repeats" | tee "$work/figures.txt"

ours=$(awk '/^  FileCrc32  / { print $2 }' "$work/figures.txt")
deflate=$(awk '/^  read \+ libdeflate / { print $4 }' "$work/figures.txt")
awk -v o="$ours" -v c="$cat_rate" 'BEGIN { printf "FileCrc32 / cat        %.2f x  (goal: at least 0.8 x)\n", o / c }'
awk -v d="$deflate" -v c="$cat_rate" 'BEGIN { printf "libdeflate / cat       %.2f x\n", d / c }'
