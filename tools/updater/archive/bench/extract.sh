#!/usr/bin/env bash
# Extraction figures (not a test).  Builds a reference archive of real files
# from /usr/share and /usr/lib, then prints, in one run:
#   - the relay's extraction time under Wine (extract_bench.exe), and the
#     time to write the same files from zeros under Wine (the writes alone);
#   - zlib's raw inflate + CRC-32 of the same entries from memory, natively
#     (the library's ceiling), and the relay's entry streams over memory;
#   - bsdtar -x of the same archive, natively;
#   - the relay's peak working set for a small and for the large archive.
# Usage: extract.sh [WORKDIR]   (default: build/h-extract-bench)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../../.." && pwd)
work=${1:-$repo/build/h-extract-bench}
win=$repo/build/h-extract-win
native=$repo/build/h-extract-bench-native
mkdir -p "$work"

# Release builds: the Windows one the tests use, a native one without
# sanitizers for the ceiling.
if [ ! -f "$win/build.ninja" ]; then
  cmake -S "$repo" -B "$win" -G Ninja --toolchain "$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQU_WERROR=ON >/dev/null
fi
cmake --build "$win" --target extract_bench inflate_ceiling -j2 >/dev/null
if [ ! -f "$native/build.ninja" ]; then
  cmake -S "$repo" -B "$native" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$native" --target inflate_ceiling -j2 >/dev/null

big=$work/reference.zip small=$work/small.zip
"$repo/bench/make-reference.sh" "$work"
printf 'reference archive: %s bytes, %s files\n' "$(stat -c %s "$big")" "$(wc -l <"$work/list.txt")"

echo "== ceiling (native)"
"$native/tools/updater/archive/inflate_ceiling" "$big"

run_wine() { "$repo/scripts/wine-run" --prefix "$win/wineprefix" "$@"; }
export WINEPREFIX=$win/wineprefix
wineserver -p 20 </dev/null >/dev/null 2>&1 || true

echo "== ceiling (Windows build under Wine)"
run_wine "$win/tools/updater/archive/inflate_ceiling.exe" "Z:$big"

echo "== relay under Wine, reference archive"
rm -rf "$work/out" && mkdir -p "$work/out"
run_wine "$win/tools/updater/archive/extract_bench.exe" "Z:$big" "Z:$work/out/app"
echo "== relay under Wine, small archive"
rm -rf "$work/out-small" && mkdir -p "$work/out-small"
run_wine "$win/tools/updater/archive/extract_bench.exe" "Z:$small" "Z:$work/out-small/app" --no-mirror

echo "== bsdtar -x (native)"
rm -rf "$work/bsdtar" && mkdir -p "$work/bsdtar"
/usr/bin/time -f 'bsdtar -x: %e s' bsdtar -x -f "$big" -C "$work/bsdtar"

# Same bytes out as in.
fresh=$(ls -d "$work"/out/.quarnel-nouveau-* | head -n 1)
if diff -r -q "$work/bsdtar" "$fresh" >/dev/null; then echo "relay output identical to bsdtar's"; else echo "OUTPUTS DIFFER"; fi
rm -rf "$work/out" "$work/out-small" "$work/bsdtar"
