#!/usr/bin/env bash
# What the undo journal costs: `klingmark-cli set --title` over 100 files with the journal,
# with --no-journal and mutagen doing the same edit, side by side (bench/side_by_side.py: each
# round runs each command once, in turn, every run from a fresh copy of the files and an
# empty journal, not timed); the same with a journal that holds 100 jobs already; then the
# journal's size for twelve files that share a 1 MB cover.
#
#   bench/journal_bench.sh
#   JOURNAL_BENCH_FILES=300 JOURNAL_BENCH_MIB=3 BENCH_RUNS=20 bench/journal_bench.sh

set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/bench/out/journal
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
RUNS=${BENCH_RUNS:-20}
FILES=${JOURNAL_BENCH_FILES:-100}
MIB=${JOURNAL_BENCH_MIB:-3}

source bench/release-cli.sh

rm -rf "$OUT"
mkdir -p "$OUT"
# Files with room in their tags (a new title is written in place), half of them with a cover.
nice -n 10 /usr/bin/python3 bench/write_library.py "$OUT/pristine" --fit "$FILES" --grow 0 --mib "$MIB"
LIB=$OUT/work
STATE=$OUT/state
TITLE="A new title"
TARGETS=$(cd "$OUT/pristine/fit" && for f in *.mp3; do printf '%s ' "$LIB/fit/$f"; done)
# The copy is written out before a run (sync): left to the page cache, the disk would still
# be writing back the copy's 300 MB just when a run with the journal waits for its sync.
restore="rm -rf $LIB $STATE && cp -a $OUT/pristine $LIB && sync"
echo "library: $FILES files of $MIB MiB with room in the tag, half of them with a 30 KB cover"

SIDE="/usr/bin/python3 bench/side_by_side.py --rounds $RUNS"
$SIDE --prepare "$restore" --json "$OUT/results.json" \
  "no journal=XDG_STATE_HOME=$STATE $CLI set --no-journal --title '$TITLE' $TARGETS" \
  "journal=XDG_STATE_HOME=$STATE $CLI set --title '$TITLE' $TARGETS" \
  "mutagen=/usr/bin/python3 bench/write_mutagen.py '$TITLE' $TARGETS"

/usr/bin/python3 - "$OUT/results.json" "$FILES" <<'PY'
import json, statistics, sys
r = {k: statistics.median(v) for k, v in json.load(open(sys.argv[1])).items()}
n = int(sys.argv[2])
j, o, m = r['journal'], r['no journal'], r['mutagen']
print('median: journal %.1f ms, --no-journal %.1f ms, mutagen %.1f ms (%d files)' % (1000 * j, 1000 * o, 1000 * m, n))
print('journal/--no-journal %.2f (at most 1.5 wanted), journal/mutagen %.2f (below 1 wanted)' % (j / o, j / m))
PY

# The same with a journal that holds its 100 jobs already, as after a while of use: each run
# ends by dropping the oldest job.
FULL=$OUT/full-state
rm -rf "$FULL"
for i in $(seq 100); do
  eval "$restore"
  XDG_STATE_HOME=$FULL "$CLI" set --title "Title $i" $TARGETS
done
# The journal stays where it is (a copy would be a journal the index does not know yet).
refill="rm -rf $LIB && cp -a $OUT/pristine $LIB && sync"
$SIDE --prepare "$refill" --json "$OUT/results-full.json" \
  "no journal=XDG_STATE_HOME=$FULL $CLI set --no-journal --title '$TITLE' $TARGETS" \
  "journal=XDG_STATE_HOME=$FULL $CLI set --title '$TITLE' $TARGETS"
/usr/bin/python3 - "$OUT/results-full.json" <<'PY'
import json, statistics, sys
r = {k: statistics.median(v) for k, v in json.load(open(sys.argv[1])).items()}
j, o = r['journal'], r['no journal']
print('with 100 jobs in the journal: journal %.1f ms, --no-journal %.1f ms, journal/--no-journal %.2f (at most 1.5 wanted)' % (1000 * j, 1000 * o, j / o))
PY

# The journal's room for the same run, once.
eval "$restore"
XDG_STATE_HOME=$STATE "$CLI" set --title "$TITLE" $TARGETS
echo "journal of that run: $(du -sb "$STATE" | cut -f1) bytes for $FILES files"

# Twelve files of an album sharing a 1 MB cover: the cover is kept once.
/usr/bin/python3 - "$OUT/album" <<'PY'
import os, random, sys
from mutagen import id3
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(2)
cover = bytes(rng.getrandbits(8) for _ in range(1000000))
audio = bytes(rng.getrandbits(8) for _ in range(200000))
for i in range(12):
    path = os.path.join(out, '%02d.mp3' % (i + 1))
    with open(path, 'wb') as f:
        f.write(audio)
    tags = id3.ID3()
    tags.add(id3.TIT2(encoding=1, text='Song %d' % (i + 1)))
    tags.add(id3.APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=cover))
    tags.save(path, v2_version=3)
PY
rm -rf "$OUT/album-state"
XDG_STATE_HOME=$OUT/album-state "$CLI" set --album "Shared cover" "$OUT"/album/*.mp3
size=$(du -sb "$OUT/album-state" | cut -f1)
echo "journal of twelve files sharing a 1 MB cover: $size bytes (under 2,000,000 wanted)"
rm -rf "$LIB" "$STATE" "$FULL"
