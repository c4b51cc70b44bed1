#!/usr/bin/env bash
# Makes the reference update archives from real files on this machine, once:
# DIR/reference.zip (regular files with plain names from /usr/share and
# /usr/lib, up to ~350 MB and 8,000 files, zip -6 as a release would be),
# DIR/small.zip (its first 20 files) and DIR/list.txt (the files).
# Usage: bench/make-reference.sh DIR
set -euo pipefail
work=$1
mkdir -p "$work"
big=$work/reference.zip small=$work/small.zip
if [ ! -f "$big" ]; then
  (cd / && find usr/share usr/lib -type f -size -16M -readable -printf '%s %p\n' 2>/dev/null |
    LC_ALL=C sort -k2 | awk -v max=$((350 * 1024 * 1024)) '
      $2 !~ /^[A-Za-z0-9._+\/-]+$/ { next }
      n >= 8000 || t + $1 > max { exit }
      { t += $1; n++; print $2 }') >"$work/list.txt" || true
  (cd / && zip -q -6 "$big" -@ <"$work/list.txt")
fi
if [ ! -f "$small" ]; then
  (cd / && head -n 20 "$work/list.txt" | zip -q -6 "$small" -@)
fi
