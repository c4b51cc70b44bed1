#!/usr/bin/env bash
# Whole-update figures (not a test).  Builds a reference update from real
# files on this machine and prints, from one run:
#   - the relay's whole update (digest, inspection, extraction, swap) under Wine;
#   - the same update by a shell: sha256sum, bsdtar -x and mv, natively;
#   - the ceilings: raw CNG SHA-256 of the archive from memory (Wine), zlib
#     raw inflate + CRC-32 of every entry from memory (native), and the time
#     to write the same files from zeros under Wine;
#   - the relay's peak working set for a small and for the large archive.
# Usage: bench/update.sh [WORKDIR]   (default: build/bench)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$repo/build/bench}
mkdir -p "$work"
cd "$repo"

cmake --preset windows >/dev/null
cmake --build --preset windows --target quarnel_updater qu_update_bench extract_bench >/dev/null
native=$repo/build/bench-native
if [ ! -f "$native/build.ninja" ]; then
  cmake -S "$repo" -B "$native" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$native" --target inflate_ceiling >/dev/null
win=$repo/build/windows
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p 30 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit 0 >/dev/null 2>&1 || true
z() { winepath -w "$1" 2>/dev/null; }

big=$work/reference.zip small=$work/small.zip
"$repo/bench/make-reference.sh" "$work"
bytes=$(awk '{print}' "$work/list.txt" | (cd / && xargs stat -c %s) | awk '{t+=$1} END {print t}')
printf 'reference update: %s bytes zipped, %s files, %s bytes unpacked\n' \
  "$(stat -c %s "$big")" "$(wc -l <"$work/list.txt")" "$bytes"

# The installation being replaced: the same tree, as an older version would be.
if [ ! -d "$work/v1" ]; then
  mkdir -p "$work/v1" && bsdtar -x -f "$big" -C "$work/v1"
fi
fresh_install() { rm -rf "$work/inst" && mkdir -p "$work/inst" && cp -a "$work/v1" "$work/inst/App"; sync; }

relay_update() {  # archive
  local sha
  sha=$(sha256sum "$1" | cut -d' ' -f1)
  fresh_install
  wine "$win/bench/qu_update_bench.exe" run "$(z "$win/quarnel_updater.exe")" --pid 4294967290 \
    --archive "$(z "$1")" --sha256 "$sha" --target "$(z "$work/inst/App")" 2>/dev/null
  [ ! -e "$work/inst/App.old" ] || echo "(old tree left behind)"
}

echo
echo "== relay, whole update under Wine (large archive), three runs"
for i in 1 2 3; do relay_update "$big"; done
echo "== relay, whole update under Wine (small archive)"
relay_update "$small"

echo
echo "== shell pipeline natively: sha256sum, bsdtar -x, mv, rm -rf; three runs"
for i in 1 2 3; do
  fresh_install
  start=$(date +%s.%N)
  sha256sum "$big" >/dev/null
  mkdir "$work/inst/.fresh" && bsdtar -x -f "$big" -C "$work/inst/.fresh"
  mv "$work/inst/App" "$work/inst/App.old" && mv "$work/inst/.fresh" "$work/inst/App"
  rm -rf "$work/inst/App.old"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "shell update: %.3f s\n", e - s }'
done

echo
echo "== ceilings"
wine "$win/bench/qu_update_bench.exe" sha "$(z "$big")"
"$native/tools/updater/archive/inflate_ceiling" "$big"
rm -rf "$work/out" && mkdir -p "$work/out"
wine "$win/tools/updater/archive/extract_bench.exe" "$(z "$big")" "$(z "$work/out/app")" 2>/dev/null |
  grep -E 'write same sizes|relay extract' || true
rm -rf "$work/out" "$work/inst"
