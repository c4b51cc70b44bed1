#!/usr/bin/env bash
# The launcher as a hostile caller meets it: its command line, standard
# input and file argument, exit codes and answers, under Wine.
# Usage: check-cli.sh LAUNCHER_EXE WINE_RUN WINEPREFIX WORK_DIR
set -euo pipefail
exe=$1 wine_run=$2 prefix=$3 work=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"
win() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
# expect CODE PATTERN [ARGS...] < input: the exit code, and a grep -E pattern
# the one-line answer matches.
expect() {
  local code=$1 pattern=$2
  shift 2
  local got=0
  "$wine_run" --prefix "$prefix" "$exe" "$@" >out.json 2>err.txt || got=$?
  [ "$got" = "$code" ] || fail "$* -> exit $got, not $code: $(cat out.json err.txt)"
  [ "$(wc -l <out.json)" = 1 ] || fail "$* -> not one line: $(cat out.json)"
  if LC_ALL=C grep -qP '[^\x20-\x7e\n]' out.json; then fail "$* -> not ASCII"; fi
  grep -qE "$pattern" out.json || fail "$* -> $(cat out.json), not /$pattern/"
}
sha=$(printf 'a%.0s' {1..64})
expect 1 '"status":"invalid","message":"usage : ' </dev/null
expect 1 '"status":"invalid","message":"usage : ' stop </dev/null
expect 1 'requete JSON illisible' start </dev/null
echo '{"pid": 1, "relay": "C:\\a\xff"}' | expect 1 'illisible' start
printf '{"pid": 1, "archive": "C:\\\\a\\u0000b"}' | expect 1 'archive contient un caractere de controle' start
echo '{"pid": 1, "relay": [[[[]]]]}' | expect 1 'relay doit etre une chaine' start
echo '{"pid": 1, "Archive": "C:\\a"}' | expect 1 'champ inconnu : \\"Archive\\"' start
# More than the bound: refused once the bound is passed, the rest unread.
head -c 3000000 /dev/zero | tr '\0' ' ' >big.json
expect 1 'requete de plus de 1048576 octets' start <big.json
expect 1 'ouverture de .*none.json' start "$(win "$work/none.json")" </dev/null
# A record from a file (with a byte order mark), refused by StartRelay's
# own checks: the journal inside the installation.
printf '\xef\xbb\xbf{"pid": 1, "relay": "C:\\\\T\\\\q.exe", "archive": "C:\\\\dl\\\\a.zip", "sha256": "%s", "installation": "C:\\\\App", "journal": "C:\\\\App\\\\j.log"}' "$sha" >record.json
expect 1 "journal ne doit pas etre dans l'installation" start "$(win "$work/record.json")" </dev/null
# A relay Windows cannot start: failed, exit 3.
printf '{"pid": 1, "relay": "%s", "archive": "C:\\\\dl\\\\a.zip", "sha256": "%s", "installation": "C:\\\\App"}' \
  "$(win "$work/missing.exe" | sed 's/\\/\\\\/g')" "$sha" >missing.json
expect 3 '"status":"failed"' start - <missing.json
# last-update: a journal that does not exist is no run; one that exists is read.
printf '{"journal": "%s"}' "$(win "$work/none.log" | sed 's/\\/\\\\/g')" |
  expect 0 '"status":"read","outcome":"noRun","exitCode":-1' last-update
printf '2026/12/17 10:00:00 demarrage : pid=42 archive=C:\\t\\a.zip cible=C:\\A relance=""\n2026/12/17 10:00:01 processus 42 termine\n2026/12/17 10:00:02 mise a jour en place : C:\\A\n' >j.log
printf '{"journal": "%s"}' "$(win "$work/j.log" | sed 's/\\/\\\\/g')" |
  expect 0 '"outcome":"updated","exitCode":0.*"description":"The update was installed.' last-update
echo "launcher command line: all cases as expected"
