#!/usr/bin/env bash
# Writes in a large folder cost what they cost in a small one: `klingmark-cli set --comment`
# over every file of a folder of 500 and of 10,000 files (per file, and the ratio of the two),
# side by side with a mutagen loop doing the same edit on the 10,000, and `rename --dry-run`
# over the 10,000. Each write run starts from a fresh copy (not timed).
#
#   bench/folder_write_bench.sh
#   FOLDER_BENCH_SMALL=500 FOLDER_BENCH_LARGE=10000 BENCH_RUNS=3 bench/folder_write_bench.sh
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/bench/out/folder
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
RUNS=${BENCH_RUNS:-3}
SMALL=${FOLDER_BENCH_SMALL:-500}
LARGE=${FOLDER_BENCH_LARGE:-10000}

source bench/release-cli.sh

mkdir -p "$OUT"
# Small files (a tag with room for the comment and 8 KB of audio): what is measured is the
# cost per file of the write path, not of copying audio.
/usr/bin/python3 - "$OUT" "$SMALL" "$LARGE" <<'PY'
import os, sys
from mutagen import id3
out, counts = sys.argv[1], [int(x) for x in sys.argv[2:]]
for n in counts:
    folder = os.path.join(out, "pristine-%d" % n)
    if os.path.isdir(folder) and len(os.listdir(folder)) == n:
        continue
    os.makedirs(folder, exist_ok=True)
    audio = bytes((i * 131 + 7) % 251 for i in range(8192))
    first = os.path.join(folder, "track 00000.mp3")
    with open(first, "wb") as f:
        f.write(audio)
    tags = id3.ID3()
    tags.add(id3.TIT2(encoding=1, text="Title"))
    tags.add(id3.TPE1(encoding=1, text="Artist"))
    tags.save(first, v2_version=3, padding=lambda info: 2048)
    data = open(first, "rb").read()
    for i in range(1, n):
        with open(os.path.join(folder, "track %05d.mp3" % i), "wb") as f:
            f.write(data)
PY

COMMENT="A comment for every file"
restore() { echo "rm -rf $OUT/work && cp -a $OUT/pristine-$1 $OUT/work"; }
cat > "$OUT/mutagen_comment.py" <<'PY'
import sys
from mutagen import id3
text = sys.argv[1]
for path in sys.argv[2:]:
    tags = id3.ID3(path, translate=False)
    tags.setall("COMM", [id3.COMM(encoding=1, lang="eng", desc="", text=text)])
    tags.save(path, v2_version=3, v1=id3.ID3v1SaveOptions.UPDATE)
PY

# The names are handed over by a shell's glob, as a user would (the same for all commands).
hyperfine --runs "$RUNS" --export-json "$OUT/results.json" \
  --prepare "$(restore "$SMALL")" -n "klingmark $SMALL" "$CLI set --comment '$COMMENT' $OUT/work/*.mp3" \
  --prepare "$(restore "$LARGE")" -n "klingmark $LARGE" "$CLI set --comment '$COMMENT' $OUT/work/*.mp3" \
  --prepare "$(restore "$LARGE")" -n "mutagen $LARGE" "/usr/bin/python3 $OUT/mutagen_comment.py '$COMMENT' $OUT/work/*.mp3" \
  --prepare "$(restore "$LARGE")" -i -n "rename dry run $LARGE" "$CLI rename --dry-run --pattern '%{title} %{artist}' $OUT/work/*.mp3 >/dev/null"

/usr/bin/python3 - "$OUT/results.json" "$SMALL" "$LARGE" <<'PY'
import json, sys
r = {x['command']: x['mean'] for x in json.load(open(sys.argv[1]))['results']}
small, large = int(sys.argv[2]), int(sys.argv[3])
ks, kl, ml = r['klingmark %d' % small], r['klingmark %d' % large], r['mutagen %d' % large]
print('set --comment: %d files %.3f s (%.3f ms/file), %d files %.3f s (%.3f ms/file); '
      'per file large/small %.2f' % (small, ks, 1000 * ks / small, large, kl, 1000 * kl / large,
                                     (kl / large) / (ks / small)))
print('mutagen: %d files %.3f s (%.3f ms/file); klingmark/mutagen %.2f' % (large, ml, 1000 * ml / large, kl / ml))
print('rename --dry-run: %d files %.3f s' % (large, r['rename dry run %d' % large]))
PY
rm -rf "$OUT/work"
