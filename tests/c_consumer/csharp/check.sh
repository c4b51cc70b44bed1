#!/usr/bin/env bash
# The C# declarations compile (mono-mcs), and the marshaller lays their
# records out as the C header does on 64-bit Windows.  Only the layout is
# run, on Linux; no call reaches the DLL here.  Usage: check.sh WORK_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
work=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in mcs mono; do
  command -v $tool >/dev/null || fail "$tool not found: scripts/install-deps installs mono-mcs"
done
rm -rf "$work"
mkdir -p "$work"
mcs -nologo -target:library -warnaserror -out:"$work/QuarnelUpdater.dll" "$src/QuarnelUpdater.cs"
mcs -nologo -warnaserror -r:"$work/QuarnelUpdater.dll" -out:"$work/Layout.exe" "$src/Layout.cs"
# The example application builds against them.
mcs -nologo -warnaserror -platform:x64 -r:"$work/QuarnelUpdater.dll" -out:"$work/App.exe" \
  "$src/../../../examples/csharp/Program.cs"
got=$(cd "$work" && mono Layout.exe)
# Offsets of the first version of each record: fixed for good.
want="qu_relay_launch 80 Relay@8 Journal@48 Elevate@56 WaitSeconds@64 Signature@72
qu_last_update 56 Outcome@8 ExitCode@40 RelaunchStarted@44 Description@48"
[ "$got" = "$want" ] || fail "layout differs from the C header's:
$got
want
$want"
echo "$got"
