#!/usr/bin/env bash
# examples/cpp, built as its README says against the installed tree,
# updates a sample installation under Wine: version 1 is the built app and
# its relay; the archive is version 2.
# Usage: check-example.sh BUILD_TREE WORK_DIR WINE_RUN WINEPREFIX
set -euo pipefail
build=$1 work=$2 wine_run=$3 prefix=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cmake --install "$build" --prefix "$work/Q" >/dev/null
cmake -S "$root/examples/cpp" -B app-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -Dquarnel_updater_DIR="$work/Q/lib/cmake/quarnel_updater" >build.log 2>&1 ||
  { cat build.log; fail "configure"; }
cmake --build app-build >>build.log 2>&1 || { cat build.log; fail "build"; }
imports=$(x86_64-w64-mingw32-objdump -p app-build/app.exe | sed -n 's/^[[:space:]]*DLL Name: //p' |
  tr 'A-Z' 'a-z')
! grep -qE 'libgcc|libstdc|libwinpthread' <<<"$imports" || fail "app.exe needs mingw DLLs: $imports"

mkdir App
cp app-build/app.exe app-build/quarnel_updater.exe App/
echo 1 >App/version.txt
cp -a App v2
echo 2 >v2/version.txt
(cd v2 && zip -qrX ../update.zip .)
digest=$(sha256sum update.zip | cut -d' ' -f1)
win() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
run() { "$wine_run" --prefix "$prefix" "$work/App/app.exe" "$@" | tr -d '\r'; }

out=$(run update "$(win "$work/update.zip")" "$digest" "$(win "$work/update.log")") ||
  fail "update: $out"
for _ in $(seq 120); do
  out=$(run check "$(win "$work/update.log")")
  grep -q '^outcome: \(noRun\|unfinished\)$' <<<"$out" || break
  sleep 0.5
done
grep -q '^outcome: updated$' <<<"$out" || { cat update.log; fail "check: $out"; }
[ "$(cat App/version.txt)" = 2 ] || fail "the installation does not hold version 2"
echo "$out"
