# Sourced by the extraction benchmarks beside it, from the repository's
# root: builds the Windows targets named in BENCH_TARGETS, then starts a Wine
# session in the build's prefix.  Sets `win` (the build directory), `bench`
# (extract_bench.exe) and `z` (a path as Windows names it).
cmake --preset windows >/dev/null
# shellcheck disable=SC2086  # several targets
cmake --build --preset windows --target $BENCH_TARGETS >/dev/null
win=$PWD/build/windows
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p 60 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit 0 >/dev/null 2>&1 || true
z() { winepath -w "$1" 2>/dev/null; }
bench=$win/tools/updater/archive/extract_bench.exe
