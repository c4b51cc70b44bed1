#!/usr/bin/env bash
# A Node app under Wine updates itself through the npm package.
# Usage: check.sh WORK_DIR TARBALL PROBE_EXE NODE_EXE
#   TARBALL    the packed npm package (scripts/npm-pack)
#   PROBE_EXE  a Windows program that stands for the app's executable (relaunched)
#   NODE_EXE   Windows Node 22 (scripts/install-deps)
set -euo pipefail
work=$1 tarball=$2 probe=$3 node=$4
src=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$node" ] || fail "no Windows Node at $node: scripts/install-deps installs it"
[ -f "$tarball" ] || fail "no npm package at $tarball"

# A prefix of its own, kept between runs: Node needs it to report Windows 10.
export WINEPREFIX=$(dirname "$work")/wineprefix-node WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/win10" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wine cmd /c exit 0 >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
  touch "$WINEPREFIX/win10"
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

rm -rf "$work"
mkdir -p "$work"
cd "$work"
win() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# Version 1: the app, the package from the tarball, and its executable.
# npm here runs on Linux: --force past the package's "os": ["win32"].
mkdir App
cp "$src/../../examples/node/main.js" App/
echo '{"name": "node-sample-app", "version": "1.0.0", "private": true}' >App/package.json
(cd App && npm install --silent --no-audit --no-fund --force "$tarball" 2>/dev/null) ||
  fail "npm install of $tarball"
[ -f App/node_modules/quarnel-updater/bin/quarnel_updater_launcher.exe ] ||
  fail "the package has no launcher"
cp "$probe" App/SampleApp.exe
echo 1 >App/version.txt
# Version 2, zipped.
cp -a App v2
echo 2 >v2/version.txt
echo "new in version 2" >v2/added.txt
(cd v2 && zip -qrX ../update.zip .)
digest=$(sha256sum update.zip | cut -d' ' -f1)
journal=$(win "$work/journal.log")

app() {  # mode args...: runs the app, then waits until the prefix is idle
  wine "$node" "$(win "$work/App/main.js")" "$@" >/dev/null 2>&1 || true
  timeout 120 wineserver -w || fail "processes still running after 120 s"
}
field() { node -e 'const o = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  console.log(String(o[process.argv[2]]))' "$1" "$2"; }

# A refused record: nothing starts, the message names the field.
app update "$(win "$work/update.zip")" "${digest:1}" "$journal" "$(win "$work/refused.json")"
[ "$(field refused.json status)" = invalid ] || fail "short digest: $(cat refused.json)"
field refused.json message | grep -q '^sha256 : ' || fail "message: $(cat refused.json)"
[ ! -e journal.log ] || fail "a relay ran for a refused record"

# An archive that is not the one announced: the relay refuses it, and the
# app reads that back at its next start.
app update "$(win "$work/update.zip")" "$(printf '0%.0s' {1..64})" "$journal" \
  "$(win "$work/started1.json")"
[ "$(field started1.json status)" = started ] || fail "start: $(cat started1.json)"
app check "$journal" "$(win "$work/check1.json")"
[ "$(field check1.json outcome)" = archiveRefused ] || fail "refused archive: $(cat check1.json)"
[ "$(field check1.json exitCode)" = 2 ] || fail "exit code: $(cat check1.json)"
[ "$(field check1.json version)" = 1 ] || fail "version after a refused archive"

# The update itself.
app update "$(win "$work/update.zip")" "$digest" "$journal" "$(win "$work/started2.json")"
[ "$(field started2.json status)" = started ] || fail "start: $(cat started2.json)"
[ "$(field started2.json relayProcessId)" != 0 ] || fail "no relay pid: $(cat started2.json)"
diff -r v2 App >/dev/null || fail "the installation does not hold version 2"
app check "$journal" "$(win "$work/check2.json")"
[ "$(field check2.json outcome)" = updated ] || fail "outcome: $(cat check2.json)"
[ "$(field check2.json relaunchStarted)" = true ] || fail "relaunch: $(cat check2.json)"
[ "$(field check2.json version)" = 2 ] || fail "the app that read it is not version 2"
echo "the Node app updated itself: $(field check2.json description)"
