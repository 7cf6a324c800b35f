#!/usr/bin/env bash
# A "Felder" job (album, artist, year) over ALBUM_BENCH_FILES files of the bench library, run
# by the window's dialog code without the window (preview, then run: bench/album_job_bench.cpp)
# against `klingmark-cli set --no-journal --album --artist --year` on the same files (neither
# keeps an undo journal), taking turns; every
# round sets other values, so both write every file every time. Also says how many bytes the
# preview read against the size of the files' tags (pictures included).
#
#   bench/album_job_bench.sh
#   ALBUM_BENCH_FILES=1000 ALBUM_BENCH_ROUNDS=7 bench/album_job_bench.sh
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/bench/out/jobs
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
APPBUILD=${BENCH_APP_BUILD:-$ROOT/build-bench-app}
FILES=${ALBUM_BENCH_FILES:-1000}
ROUNDS=${ALBUM_BENCH_ROUNDS:-7}

source bench/release-cli.sh

# The dialog's code (app/core) needs Qt: a release build of it beside the command line's.
if [ ! -f "$APPBUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$APPBUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLINGMARK_BUILD_TESTS=OFF >/dev/null
fi
nice cmake --build "$APPBUILD" -j2 --target klingmark_core
mkdir -p "$OUT"
nice g++ -O2 -std=c++20 -fPIC bench/album_job_bench.cpp -o "$OUT/album_job_bench" \
  -I app/core -I jobs -I engine -I fields \
  "$APPBUILD/app/core/libklingmark_core.a" "$APPBUILD/jobs/libklingmark_jobs.a" \
  "$APPBUILD/fields/libklingmark_fields.a" "$APPBUILD/engine/libklingmark_engine.a" \
  $(pkg-config --cflags --libs Qt6Core Qt6Gui) -lcrypto

# The files: the first FILES of the bench library (at least that many), copied once.
nice -n 10 /usr/bin/python3 bench/make_library.py "$ROOT/bench/out" --files "$(( FILES > 2000 ? FILES : 2000 ))" >/dev/null
if [ ! -f "$OUT/work/.count" ] || [ "$(cat "$OUT/work/.count")" != "$FILES" ]; then
  rm -rf "$OUT/work" && mkdir -p "$OUT/work"
  /usr/bin/python3 - "$ROOT/bench/out/library" "$OUT/work" "$FILES" <<'PY'
import os, shutil, sys
library, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sorted(os.path.join(d, f) for d, _, names in os.walk(library) for f in names if f.endswith('.mp3'))
for i, path in enumerate(files[:count]):
    shutil.copyfile(path, os.path.join(work, '%05d.mp3' % i))
PY
  echo "$FILES" > "$OUT/work/.count"
fi
find "$OUT/work" -name '*.mp3' | sort > "$OUT/files.txt"
echo "files: $(wc -l < "$OUT/files.txt"), $(du -sh "$OUT/work" | cut -f1)"

/usr/bin/python3 - "$ROUNDS" "$OUT/files.txt" "$OUT/album_job_bench" "$CLI" <<'PY'
import statistics, subprocess, sys, time
rounds, listfile, bench, cli = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
files = open(listfile).read().split('\n')
files = [f for f in files if f]
def dialog(r):
    return subprocess.run([bench, listfile, str(r)], check=True, capture_output=True, text=True).stdout.strip()
def setcmd(r):
    subprocess.run([cli, 'set', '--no-journal', '--artist', 'Artist %d' % r, '--album', 'Album %d' % r,
                    '--year', str(1990 + r % 30)] + files, check=True)
# A first round of each gives every tag room for the new values (and warms the cache).
dialog(1000); setcmd(1001)
times = {'dialog': [], 'set': []}
line = ''
for r in range(rounds):
    order = [('dialog', dialog), ('set', setcmd)]
    if r % 2: order.reverse()
    for name, run in order:
        start = time.perf_counter()
        out = run(2 * r + (name == 'set'))
        times[name].append(time.perf_counter() - start)
        if name == 'dialog': line = out
d, s = statistics.median(times['dialog']), statistics.median(times['set'])
print('dialog job (preview + run): %s' % line)
print('median of %d rounds: dialog %.3f s, klingmark-cli set %.3f s; dialog/set %.2f' % (rounds, d, s, d / s))
PY
# What the preview would read with the pictures: every tag's whole size.
"$CLI" show --json "$OUT"/work/*.mp3 2>/dev/null | /usr/bin/python3 -c '
import json, sys
total = 0
for line in sys.stdin:
    try: total += json.loads(line)["tag"].get("size", 0) or 0
    except Exception: pass
print("the tags of these files hold %d bytes (pictures included)" % total)' || true
