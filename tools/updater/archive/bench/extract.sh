#!/usr/bin/env bash
# Extraction figures (not a test), from one run on the reference archive
# (bench/make-reference.sh):
#   - the ceilings: zlib raw inflate + CRC-32 of every entry from memory
#     (native, and the Windows build under Wine, the relay's own zlib), the
#     relay's entry streams with nothing written, and raw Win32 writes of the
#     same directories and file sizes from zeros with 1 and 2 threads (Wine);
#   - the relay's `extract` with 1, 2, 3 and 4 workers and with its default,
#     each with its peak working set, and the ratio of the default to
#     max(inflate ceiling, 2-thread write ceiling);
#   - bsdtar -x natively for scale, and a check that the relay's output is
#     byte for byte bsdtar's.
# bench/update.sh runs this as its extraction part.
# Usage: extract.sh [WORKDIR]   (default: build/bench)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../../.." && pwd)
work=${1:-$repo/build/bench}
mkdir -p "$work" && work=$(cd "$work" && pwd)
cd "$repo"

BENCH_TARGETS="extract_bench inflate_ceiling"
. tools/updater/archive/bench/bench-wine.sh
native=$repo/build/bench-native
if [ ! -f "$native/build.ninja" ]; then
  cmake -S "$repo" -B "$native" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$native" --target inflate_ceiling >/dev/null

big=$work/reference.zip
"$repo/bench/make-reference.sh" "$work"
out=$work/extract
rm -rf "$out" && mkdir -p "$out"

echo "== extraction: ceilings"
"$native/tools/updater/archive/inflate_ceiling" "$big" | sed -n 's/^ceiling/native: ceiling/p'
inflate=$(wine "$win/tools/updater/archive/inflate_ceiling.exe" "$(z "$big")" |
  sed -n 's/^ceiling (zlib inflate + crc32, memory): *\([0-9.]*\) s.*/\1/p')
echo "Windows build under Wine: ceiling (zlib inflate + crc32, memory): $inflate s"
wine "$bench" --ceilings "$(z "$big")" "$(z "$out/raw")" | tee "$out/ceilings.txt"
raw2=$(sed -n 's/^raw writes, 2 threads (wine): \([0-9.]*\) s.*/\1/p' "$out/ceilings.txt")
rm -rf "$out"/raw.*

echo "== extraction: relay extract under Wine, by workers"
extract_once() {  # [WORKERS]
  rm -rf "$out/app" "$out"/.quarnel-nouveau-*
  wine "$bench" "$(z "$big")" "$(z "$out/app")" "$@" | grep '^relay extract'
}
for w in 1 2 3 4; do extract_once "$w"; done
line=$(extract_once)
echo "$line  <- default"
default=$(sed -n 's/.*(wine): \([0-9.]*\) s.*/\1/p' <<<"$line")
awk -v d="$default" -v i="$inflate" -v w="$raw2" 'BEGIN {
  c = (i > w) ? i : w
  printf "extraction (default workers) / max(inflate %.3f, 2-thread writes %.3f): %.2f x  (goal <= 1.2 x)\n", i, w, d / c }'

echo "== bsdtar -x (native), and the relay's output compared with it"
rm -rf "$out/bsdtar" && mkdir -p "$out/bsdtar"
start=$(date +%s.%N)
bsdtar -x -f "$big" -C "$out/bsdtar"
awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "bsdtar -x: %.3f s\n", e - s }'
fresh=$(ls -d "$out"/.quarnel-nouveau-* | head -n 1)
if diff -r -q "$out/bsdtar" "$fresh" >/dev/null; then
  echo "relay output identical to bsdtar's"
else
  echo "OUTPUTS DIFFER"
fi
rm -rf "$out"
