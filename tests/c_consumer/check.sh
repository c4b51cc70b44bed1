#!/usr/bin/env bash
# A C program of another toolchain updates a sample installation through
# quarnel_updater_launch.dll: built freestanding (examples/c/app.c, by the
# commands of examples/c/README.md), started under
# Wine, it starts the relay and exits; started again, it reads the outcome
# "updated"; the installation then holds the new version.
# Usage: check.sh msvc|mingw|msvc-package WORK_DIR WINEPREFIX RELAY DLL IMPORT_LIB INCLUDE_DIR
#   msvc:  CLANG_CL, LLD_LINK, LLVM_DLLTOOL name the tools (clang-cl in MSVC mode)
#   mingw: MINGW_CC names the mingw-w64 C compiler
#   msvc-package: as msvc, built by CMake through find_package(quarnel_updater)
#          from the tree that cmake --install makes of BUILD_TREE; RELAY, DLL
#          and IMPORT_LIB are then the installed ones
set -euo pipefail
kind=$1 work=$2 prefix=$3 relay=$4 dll=$5 implib=$6 include=$7
src=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$src/../.." && pwd)
example=$root/examples/c
fail() { echo "FAIL: $*" >&2; exit 1; }
need() {
  [ -n "$2" ] && [ "${2%-NOTFOUND}" = "$2" ] && command -v "$2" >/dev/null ||
    fail "$1 not found: scripts/install-deps installs it (Debian: clang-tools-14, lld, llvm)"
}
rm -rf "$work"
mkdir -p "$work/bin"
cd "$work"
if [ "$kind" = msvc-package ]; then
  cmake --install "${BUILD_TREE:?}" --prefix "$work/install" >/dev/null
  relay=$work/install/bin/quarnel_updater.exe dll=$work/install/bin/quarnel_updater_launch.dll
  implib=$work/install/lib/quarnel_updater_launch.lib
fi
[ -f "$implib" ] || fail "no import library $implib"

case $kind in
  msvc)
    need clang-cl "${CLANG_CL:-}"
    need lld-link "${LLD_LINK:-}"
    need llvm-dlltool "${LLVM_DLLTOOL:-}"
    # The cl driver reads a path that begins with "/" as an option: "--" first.
    "$CLANG_CL" --target=x86_64-pc-windows-msvc /c /O2 /GS- /W4 /WX -Xclang -ffreestanding \
      -I"$include" /Foconsumer.obj -- "$example/app.c"
    "$LLVM_DLLTOOL" -m i386:x86-64 -d "$example/kernel32.def" -l kernel32.lib
    "$LLD_LINK" /nologo /entry:consumer_main /subsystem:console /nodefaultlib \
      /out:bin/consumer.exe consumer.obj "$implib" kernel32.lib
    ;;
  msvc-package)
    need clang-cl "${CLANG_CL:-}"
    need lld-link "${LLD_LINK:-}"
    need llvm-dlltool "${LLVM_DLLTOOL:-}"
    "$LLVM_DLLTOOL" -m i386:x86-64 -d "$example/kernel32.def" -l kernel32.lib
    # (Not "app": to Windows that is the installation "App" below.)
    cmake -S "$src/msvc_app" -B msvc-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$src/clang-cl.cmake" -DCMAKE_PREFIX_PATH="$work/install" \
      -DCONSUMER_SOURCE="$example/app.c" -DKERNEL32_LIB="$work/kernel32.lib" >app.log 2>&1 ||
      { cat app.log; fail "configure of the MSVC application"; }
    cmake --build msvc-build >>app.log 2>&1 || { cat app.log; fail "build of the MSVC application"; }
    cp msvc-build/consumer.exe bin/
    ;;
  mingw)
    need "mingw-w64 C compiler" "${MINGW_CC:-}"
    "$MINGW_CC" -std=c99 -pedantic-errors -Wall -Wextra -Werror -O2 -ffreestanding -nostdlib \
      -I"$include" -Wl,-e,consumer_main -Wl,--subsystem,console -o bin/consumer.exe \
      "$example/app.c" "$implib" -lkernel32
    ;;
  *) fail "unknown kind $kind" ;;
esac
imports=$(x86_64-w64-mingw32-objdump -p bin/consumer.exe | sed -n 's/^[[:space:]]*DLL Name: //p' |
  tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
[ "$imports" = "kernel32.dll quarnel_updater_launch.dll " ] || fail "consumer imports: $imports"
cp "$dll" bin/

# The installation, version 1, and the archive of version 2.
mkdir -p App new/data
echo "version 1" >App/app.txt
echo "only in version 1" >App/old-only.txt
echo "version 2" >new/app.txt
echo "new in version 2" >new/data/readme.txt
(cd new && zip -qrX ../update.zip .)
digest=$(sha256sum update.zip | cut -d' ' -f1)

win() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
run() {
  QU_C_MODE=$1 QU_C_JOURNAL=$(win "$work/update.log") QU_C_RELAY=$(win "$relay") \
    QU_C_ARCHIVE=$(win "$work/update.zip") QU_C_SHA256=$digest \
    QU_C_INSTALLATION=$(win "$work/App") \
    "$root/scripts/wine-run" --prefix "$prefix" bin/consumer.exe
}
out=$(run start) || fail "start: $out"
echo "$out"
out=$(run read) || { cat update.log 2>/dev/null; fail "read: $out"; }
echo "$out"
grep -q "^outcome: updated exit 0 " <<<"$out" || fail "outcome"
[ "$(cat App/app.txt)" = "version 2" ] || fail "App/app.txt is not version 2"
[ -f App/data/readme.txt ] || fail "App/data/readme.txt missing"
[ ! -e App/old-only.txt ] || fail "App/old-only.txt still there"
echo "$kind consumer: updated through $(basename "$implib")"
