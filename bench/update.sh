#!/usr/bin/env bash
# Whole-update figures (not a test), all from one run on the reference update
# (bench/make-reference.sh: /usr/share/doc and gcc's library tree, about
# 7,800 files, 364 MB, 157 MB as zip -6):
#   1. the relay's whole update under Wine (digest, inspection, extraction
#      with every file flushed, swap, removal of the old tree), the same
#      without the flushes (QUARNEL_UPDATER_TEST_NO_FLUSH=1, a switch for
#      this comparison only), and the native pipeline
#      `sha256sum && bsdtar -x && mv && mv && rm -rf` (which flushes
#      nothing), runs alternating, replacing an installation of the same
#      size and a tiny one (20 files); with the relay's peak working set;
#   2. extraction against its ceilings and by worker count
#      (tools/updater/archive/bench/extract.sh);
#   3. tree removal: the relay's removeTree against raw deletion with 1 and
#      2 threads, on the reference tree, under Wine; then qu_swap_bench's own
#      figures on its synthetic tree;
#   4. downtime: an application starts the relay through the launch library
#      and exits T seconds later (T = 0, 1, 3, 10, twice 10; T = 0 and twice
#      10 also without the flushes, each right after the same T with them);
#      the relaunched program notes when it starts;
#      downtime = relaunch start - application exit, against the native
#      pipeline's whole time from section 1 (the native pipeline can start
#      only once the application has exited).
# SECTIONS=1234 by default; SECTIONS=14 skips the extraction and removal
# figures.
# Usage: bench/update.sh [WORKDIR]   (default: build/bench)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$repo/build/bench}
rounds=${ROUNDS:-3}
sections=${SECTIONS:-1234}
mkdir -p "$work" && work=$(cd "$work" && pwd)
cd "$repo"

cmake --preset windows >/dev/null
cmake --build --preset windows --target quarnel_updater qu_update_bench qu_swap_bench >/dev/null
win=$repo/build/windows
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p 30 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit 0 >/dev/null 2>&1 || true
z() { winepath -w "$1" 2>/dev/null; }
ub=$win/bench/qu_update_bench.exe

big=$work/reference.zip
"$repo/bench/make-reference.sh" "$work"
bytes=$(cd / && xargs -d '\n' -a "$work/list.txt" stat -c %s | awk '{t+=$1} END {print t}')
printf 'reference update: %s bytes zipped, %s files, %s bytes unpacked\n' \
  "$(stat -c %s "$big")" "$(wc -l <"$work/list.txt")" "$bytes"
sha=$(sha256sum "$big" | cut -d' ' -f1)

# The installations being replaced: the same tree, as an older version would
# be, and a tiny one.
if [ ! -d "$work/v1" ]; then
  mkdir -p "$work/v1.tmp" && bsdtar -x -f "$big" -C "$work/v1.tmp" && mv "$work/v1.tmp" "$work/v1"
fi
if [ ! -d "$work/tiny" ]; then
  mkdir -p "$work/tiny.tmp" && bsdtar -x -f "$work/small.zip" -C "$work/tiny.tmp" &&
    mv "$work/tiny.tmp" "$work/tiny"
fi
install() {  # v1|tiny
  rm -rf "$work/inst" && mkdir -p "$work/inst" && cp -a "$work/$1" "$work/inst/App" && sync
}

relay() {  # [noflush]; prints seconds; the peak working set goes to $work/peak
  local line noflush=
  [ "${1:-}" = noflush ] && noflush=1
  line=$(QUARNEL_UPDATER_TEST_NO_FLUSH=$noflush wine "$ub" run "$(z "$win/quarnel_updater.exe")" --pid 4294967290 --archive "$(z "$big")" \
    --sha256 "$sha" --target "$(z "$work/inst/App")" 2>/dev/null)
  [[ $line == "exit 0,"* ]] || echo "relay: $line" >&2
  [ ! -e "$work/inst/App.old" ] || echo "(old tree left behind)" >&2
  sed -n 's/.*peak working set \([0-9.]*\) MB.*/\1/p' <<<"$line" >>"$work/peak"
  sed -n 's/^exit [0-9]*, \([0-9.]*\) s.*/\1/p' <<<"$line"
}

native() {
  local start
  start=$(date +%s.%N)
  sha256sum "$big" >/dev/null &&
    mkdir "$work/inst/.fresh" && bsdtar -x -f "$big" -C "$work/inst/.fresh" &&
    mv "$work/inst/App" "$work/inst/App.old" && mv "$work/inst/.fresh" "$work/inst/App" &&
    rm -rf "$work/inst/App.old"
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f\n", e - s }'
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A t=([relay_v1]="" [noflush_v1]="" [native_v1]="" [relay_tiny]="" [noflush_tiny]=""
  [native_tiny]="")
if [[ $sections == *1* ]]; then
echo
echo "== 1. whole update, relay under Wine (with and without flushes) against the native pipeline, alternating, $rounds rounds"
rm -f "$work/peak"
for ((i = 1; i <= rounds; i++)); do
  for inst in v1 tiny; do
    install "$inst"; t[relay_$inst]+=" $(relay)"
    install "$inst"; t[noflush_$inst]+=" $(relay noflush)"
    install "$inst"; t[native_$inst]+=" $(native)"
  done
done
for inst in v1 tiny; do
  name=$([ "$inst" = v1 ] && echo "same-size installation" || echo "tiny installation (20 files)")
  r=$(median <<<"${t[relay_$inst]}") u=$(median <<<"${t[noflush_$inst]}")
  n=$(median <<<"${t[native_$inst]}")
  echo "replacing a $name: relay${t[relay_$inst]} s; without flushes${t[noflush_$inst]} s;" \
    "native${t[native_$inst]} s"
  awk -v r="$r" -v u="$u" -v n="$n" 'BEGIN {
    printf "  medians %.3f / %.3f / %.3f s: relay %.2f x native; without flushes %.2f x native\n", r, u, n, r / n, u / n
    printf "  flushes: %.2f x the same update without them  (goal <= 1.2 x)\n", r / u }'
done
echo "relay peak working set: $(sort -n "$work/peak" | tail -1) MB (largest of the runs; goal <= 64 MB)"
fi

if [[ $sections == *2* ]]; then
echo
echo "== 2. extraction"
"$repo/tools/updater/archive/bench/extract.sh" "$work"
fi

if [[ $sections == *3* ]]; then
echo
echo "== 3. tree removal under Wine, reference tree"
for mode in relay raw1 raw2; do
  install v1
  case $mode in
    relay) wine "$ub" removetree "$(z "$work/inst/App")" || true ;;
    raw1) wine "$ub" delete "$(z "$work/inst/App")" 1 || true ;;
    raw2) wine "$ub" delete "$(z "$work/inst/App")" 2 || true ;;
  esac
done
# The swap bench's own removal figures (synthetic tree), where it has them.
echo "-- qu_swap_bench"
wine "$win/tools/updater/swap/qu_swap_bench.exe" || echo "(qu_swap_bench failed)"
fi

if [[ $sections == *4* ]]; then
echo
echo "== 4. downtime: application exit to relaunch start, same-size installation"
native_med=$(median <<<"${t[native_v1]:-}")
if [ -z "$native_med" ]; then
  install v1; native_med=$(native)
fi
for run in 0 0-noflush 1 3 10 10-noflush 10 10-noflush; do
  T=${run%-noflush} noflush= label="T=$(printf %2d "$T") s"
  [ "$run" != "$T" ] && noflush=1 label+=" without flushes"
  install v1
  stamp=$work/relaunch.stamp
  rm -f "$stamp"
  exited=$(QUARNEL_UPDATER_TEST_NO_FLUSH=$noflush QU_BENCH_STAMP=$(z "$stamp") wine "$ub" app "$(z "$win/quarnel_updater.exe")" \
    "$(z "$big")" "$sha" "$(z "$work/inst/App")" "$T" | tr -d '\r')
  w=0
  while [ ! -s "$stamp" ] && ((w++ < 1200)); do sleep 0.5; done
  if [ ! -s "$stamp" ]; then echo "$label: no relaunch seen"; continue; fi
  started=$(tr -d '\r' <"$stamp")
  awk -v L="$label" -v s="$started" -v e="$exited" -v n="$native_med" \
    'BEGIN { d = s - e; printf "%s: downtime %.3f s, native pipeline %.3f s: %.2f x\n", L, d, n, d / n }'
  # The relay ends right after the relaunch: let it go before the next round.
  sleep 2
done
echo "(goals: T=10 <= 1.0 x the native pipeline; T=0 no slower than the whole update of section 1)"
fi
rm -rf "$work/inst"
