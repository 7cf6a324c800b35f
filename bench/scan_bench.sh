#!/usr/bin/env bash
# The window's scan against `klingmark-cli show -r` on the same folder of MP3 files.
#
#   bench/scan_bench.sh [FILES]          # default 10000
#
# The folder holds FILES hard links (no extra disk space) to real MP3 files: the generated
# library of bench/make_library.py when it is there, else the sample corpus. The page cache
# is warm for both: the command line runs once before anything is timed.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${SCAN_BENCH_BUILD:-$ROOT/build-app}
FILES=${1:-10000}
OUT=$ROOT/bench/out/scan
LIB=$OUT/library-$FILES

cmake --build "$BUILD" -j2 --target klingmark klingmark-cli >/dev/null
CLI=$BUILD/cli/klingmark-cli

mkdir -p "$OUT"
# Compiled beside the build, against the window's library: no moc is needed.
g++ -O2 -std=c++20 -fPIC bench/scan_bench.cpp -o "$OUT/scan_bench" -I app -I engine -I fields \
  -DKLINGMARK_VERSION='"bench"' "$BUILD/app/libklingmark_app.a" "$BUILD/app/core/libklingmark_core.a" \
  "$BUILD/jobs/libklingmark_jobs.a" "$BUILD/fields/libklingmark_fields.a" "$BUILD/engine/libklingmark_engine.a" \
  $(pkg-config --cflags --libs Qt6Widgets Qt6DBus) -lcrypto -lpthread

if [ ! -f "$LIB/.complete" ]; then
  rm -rf "$LIB"
  /usr/bin/python3 - "$LIB" "$FILES" "$ROOT" <<'PY'
import os, sys
lib, n, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sources = []
for base in (os.path.join(root, 'bench/out/library'), os.path.join(root, '../shared/corpus')):
    for d, _, names in os.walk(base):
        sources += [os.path.join(d, x) for x in sorted(names) if x.lower().endswith('.mp3')]
    if len(sources) >= 100:
        break
sources.sort()
for i in range(n):
    folder = os.path.join(lib, 'Folder %03d' % (i // 500))
    os.makedirs(folder, exist_ok=True)
    os.link(sources[i % len(sources)], os.path.join(folder, 'Track %05d.mp3' % i))
open(os.path.join(lib, '.complete'), 'w').close()
print('library: %d links to %d distinct files' % (n, len(sources)))
PY
fi

"$CLI" show -r "$LIB" >/dev/null  # warm the page cache
echo "klingmark-cli show -r (3 runs):"
CLI_TIMES=()
for i in 1 2 3; do
  # The wall time to the millisecond (time's own %e has two decimals), CPU and memory from time.
  start=$EPOCHREALTIME
  /usr/bin/time -o "$OUT/time" -f "%U %S %M" "$CLI" show -r "$LIB" >/dev/null
  end=$EPOCHREALTIME
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  read -r user sys rss <"$OUT/time"
  echo "  $wall s wall, $user s user, $sys s sys, $rss KB max RSS"
  CLI_TIMES+=("$wall")
done
CLI_MEDIAN=$(printf '%s\n' "${CLI_TIMES[@]}" | sort -n | sed -n 2p)

median_of() { sed -n 's/^median \([0-9.]*\) s.*/\1/p'; }
echo "window scan, with subfolders:"
"$OUT/scan_bench" "$LIB" --subfolders --runs 3 | tee "$OUT/plain.txt"
echo "window scan, with subfolders, sorted by play time on insert:"
"$OUT/scan_bench" "$LIB" --subfolders --runs 3 --sort 5 | tee "$OUT/sorted.txt"
PLAIN=$(median_of <"$OUT/plain.txt")
SORTED=$(median_of <"$OUT/sorted.txt")
awk -v cli="$CLI_MEDIAN" -v plain="$PLAIN" -v sorted="$SORTED" 'BEGIN {
  printf "window / klingmark-cli (medians): %.2fx unsorted, %.2fx sorted on insert (target 1.0x)\n", plain / cli, sorted / cli }'
