#!/usr/bin/env bash
# The cost per entry of the relay's extraction against raw Win32 writes of
# the same directories and files on as many threads (extract_bench --one),
# each phase in its own process.  Before each phase the host's disk is
# settled (`sync`), and after it the phase's tree is removed and settled
# again, so that no phase pays for the write-back of another's files; the
# order of raw writes and relay alternates from round to round.  Prints each
# phase's time, then per entry medians and ratios.  Not a test.
# Usage: per-entry.sh ARCHIVE.zip [ROUNDS [WORKDIR]]   (default 4, build/bench)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../../.." && pwd)
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
rounds=${2:-4}
work=${3:-$repo/build/bench}
mkdir -p "$work" && work=$(cd "$work" && pwd)
cd "$repo"

BENCH_TARGETS=extract_bench
. tools/updater/archive/bench/bench-wine.sh

out=$work/per-entry
rm -rf "$out" && mkdir -p "$out"
: >"$out/times"
phase() {  # KIND ROUND
  local dir=$out/$1.$2
  sync
  local line
  line=$(wine "$bench" --one "$1" "$(z "$archive")" "$(z "$dir")")
  echo "round $2: $1 ${line%% *} s"
  echo "$1 $line" >>"$out/times"
  rm -rf "$dir"
  sync
}
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then order="raw bare flushed"; else order="bare raw flushed"; fi
  for kind in $order; do phase "$kind" "$r"; done
done
awk '
  { t[$1] = t[$1] " " $2; n = $3 }
  function median(list,   a, k, i, j, x) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return (k % 2) ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    r = median(t["raw"]); b = median(t["bare"]); f = median(t["flushed"])
    printf "%d entries, medians: per entry raw %.1f us, relay without flushes %.1f us (%.2f x), with flushes %.1f us (%.2f x; %.2f x without)\n",
      n, r / n * 1e6, b / n * 1e6, b / r, f / n * 1e6, f / r, f / b
  }' "$out/times"
