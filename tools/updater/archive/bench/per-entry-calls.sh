#!/usr/bin/env bash
# The host system calls per entry that Wine makes for the relay's
# extraction and for raw Win32 writes of the same tree (extract_bench --one),
# counted with `strace -c`: in the program's own process and in the Wine
# server, which every create and close goes through.  Counts, unlike times,
# do not depend on what else the machine is doing.  Not a test.
# Usage: per-entry-calls.sh ARCHIVE.zip [WORKDIR]   (default build/bench)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../../.." && pwd)
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=${2:-$repo/build/bench}
mkdir -p "$work" && work=$(cd "$work" && pwd)
cd "$repo"
command -v strace >/dev/null || { echo "per-entry-calls.sh: needs strace" >&2; exit 1; }

BENCH_TARGETS=extract_bench
. tools/updater/archive/bench/bench-wine.sh
server=
for p in $(pgrep wineserver); do
  if tr '\0' '\n' </proc/"$p"/environ 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then server=$p; fi
done
[ -n "$server" ] || { echo "per-entry-calls.sh: no Wine server for $WINEPREFIX" >&2; exit 1; }

out=$work/per-entry-calls
rm -rf "$out" && mkdir -p "$out"
# SUMMARY ENTRIES: the total calls and the five most made, per entry.
per_entry() {
  local table
  table=$(awk '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { print $4, $NF }' "$1" | sort -rn)
  awk -v n="$2" '{ total += $1 } END { printf "%.1f per entry:", total / n }' <<<"$table"
  head -n 5 <<<"$table" | awk -v n="$2" '{ printf " %s %.1f", $2, $1 / n } END { printf "\n" }'
}
for kind in raw bare; do
  sync
  strace -c -p "$server" -o "$out/server.$kind" 2>/dev/null &
  tracer=$!
  sleep 1
  line=$(strace -c -f -o "$out/program.$kind" \
    wine "$bench" --one "$kind" "$(z "$archive")" "$(z "$out/$kind")")
  sleep 1
  kill -INT "$tracer" && wait "$tracer" || true
  entries=${line##* }
  name=$([ "$kind" = raw ] && echo "raw writes" || echo "relay, no flushes")
  echo "$name, $entries entries: program $(per_entry "$out/program.$kind" "$entries")"
  echo "$name, $entries entries: server  $(per_entry "$out/server.$kind" "$entries")"
  rm -rf "${out:?}/$kind"
done
