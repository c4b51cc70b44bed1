#!/usr/bin/env bash
# Makes the reference update archives from real files on this machine, once:
# DIR/reference.zip (/usr/share/doc and gcc's library tree
# /usr/lib/gcc/x86_64-linux-gnu/12 with their directories, as `zip -r -6`
# would store them, less symbolic links, names Windows cannot hold and names
# that differ from an earlier one only in letter case), DIR/small.zip (its
# first 20 files) and DIR/list.txt (the files).
# Usage: bench/make-reference.sh DIR
set -euo pipefail
work=$1
mkdir -p "$work"
big=$work/reference.zip small=$work/small.zip
if [ ! -f "$big" ]; then
  (cd / && find usr/share/doc usr/lib/gcc/x86_64-linux-gnu/12 \( -type d -o -type f \) -readable \
    -printf '%y %p\n' 2>/dev/null | LC_ALL=C sort -k2 | awk '
      { path = substr($0, 3) }
      path ~ /[\\:*?"<>|]/ || path ~ /[. ]$/ || path ~ /[. ]\// { next }
      { low = tolower(path); if (low in seen) next; seen[low] = 1 }
      $1 == "d" { print path "/" > "/dev/stderr"; next }
      { print path }') >"$work/list.txt" 2>"$work/dirs.txt"
  (cd / && cat "$work/dirs.txt" "$work/list.txt" | LC_ALL=C sort | zip -q -6 "$big" -@)
fi
if [ ! -f "$small" ]; then
  (cd / && head -n 20 "$work/list.txt" | zip -q -6 "$small" -@)
fi
