#!/usr/bin/env bash
# quarnel_updater_launch.dll exports exactly the C interface's functions,
# and imports nothing but system DLLs.  Usage: check-dll.sh DLL CHECK_IMPORTS
set -euo pipefail
dll=$1 check_imports=$2
exports=$(x86_64-w64-mingw32-objdump -p "$dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
want="qu_read_last_update qu_start_relay "
if [ "$exports" != "$want" ]; then
  echo "FAIL: exports are \"$exports\", want \"$want\"" >&2
  exit 1
fi
echo "exports: $exports"
"$check_imports" "$dll"
