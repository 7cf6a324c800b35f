#!/usr/bin/env bash
# Whole-process benchmark of writing: `klingmark-cli set --title` over a few hundred files,
# most of whose tags have room for the new title (written in place) and some of whose tags
# must grow (the file is rewritten), side by side with mutagen doing the same. Every run
# starts from a fresh copy of the library (hyperfine --prepare, not timed).
#
#   bench/write_bench.sh
#   WRITE_BENCH_FIT=240 WRITE_BENCH_GROW=60 WRITE_BENCH_MIB=3 BENCH_RUNS=5 bench/write_bench.sh
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/bench/out/write
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
RUNS=${BENCH_RUNS:-5}
FIT=${WRITE_BENCH_FIT:-240}
GROW=${WRITE_BENCH_GROW:-60}
MIB=${WRITE_BENCH_MIB:-3}

source bench/release-cli.sh

mkdir -p "$OUT"
nice -n 10 /usr/bin/python3 bench/write_library.py "$OUT/pristine" --fit "$FIT" --grow "$GROW" --mib "$MIB"
LIB=$OUT/work
echo "library: $FIT files with room in the tag, $GROW without; $(du -sh "$OUT/pristine" | cut -f1)"

SHORT="A new title"
LONG="A new title that is far longer than the old one: $(printf 'x%.0s' $(seq 1 200))"
restore() { echo "rm -rf $LIB && cp -a $OUT/pristine $LIB"; }

# In place: the short title fits into every fit/ tag. Grow: the long title fits into no grow/ tag.
hyperfine --runs "$RUNS" --export-json "$OUT/results.json" \
  --prepare "$(restore)" -n "klingmark in place" "$CLI set --title '$SHORT' $LIB/fit/*.mp3" \
  --prepare "$(restore)" -n "mutagen in place" "/usr/bin/python3 bench/write_mutagen.py '$SHORT' $LIB/fit/*.mp3" \
  --prepare "$(restore)" -n "klingmark grow" "$CLI set --title '$LONG' $LIB/grow/*.mp3" \
  --prepare "$(restore)" -n "mutagen grow" "/usr/bin/python3 bench/write_mutagen.py '$LONG' $LIB/grow/*.mp3"

/usr/bin/python3 - "$OUT/results.json" "$FIT" "$GROW" <<'PY'
import json, sys
r = {x['command']: x['mean'] for x in json.load(open(sys.argv[1]))['results']}
fit, grow = int(sys.argv[2]), int(sys.argv[3])
for kind, n in (('in place', fit), ('grow', grow)):
    k, m = r['klingmark ' + kind], r['mutagen ' + kind]
    print('%-8s klingmark %.3f s (%.2f ms/file), mutagen %.3f s (%.2f ms/file), ratio %.2f'
          % (kind, k, 1000 * k / n, m, 1000 * m / n, k / m))
PY
rm -rf "$LIB"
