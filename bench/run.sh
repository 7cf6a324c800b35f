#!/usr/bin/env bash
# Whole-process benchmark: `klingmark-cli show --json -r` over a generated library, side by
# side in one hyperfine run with the same reading done through TagLib and with an I/O floor
# (open every file, read its first 4 KB). The page cache is warm: hyperfine's warm-up runs
# read everything the measured runs read.
#
#   bench/run.sh                       # or: make bench
#   BENCH_FILES=500 BENCH_RUNS=5 BENCH_CPU_ROUNDS=9 bench/run.sh
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/bench/out
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
FILES=${BENCH_FILES:-2000}
RUNS=${BENCH_RUNS:-10}
CPU_ROUNDS=${BENCH_CPU_ROUNDS:-21}

source bench/release-cli.sh

mkdir -p "$OUT"
nice -n 10 /usr/bin/python3 bench/make_library.py "$OUT" --files "$FILES"
nice g++ -O2 -std=c++20 bench/taglib_read.cpp -o "$OUT/taglib_read" $(pkg-config --cflags --libs taglib)
nice g++ -O2 -std=c++20 bench/io_floor.cpp -o "$OUT/io_floor"

LIB=$OUT/library
echo "library: $(find "$LIB" -name '*.mp3' | wc -l) files, $(du -sh "$LIB" | cut -f1)"
"$CLI" show --json -r "$LIB" | tail -n 1 | cut -c1-200
"$OUT/taglib_read" "$LIB"
"$OUT/io_floor" "$LIB"

# Without a shell around each command (-N), so the shell's own start is not measured.
hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$OUT/results.json" \
  -n klingmark "$CLI show --json -r $LIB" \
  -n taglib "$OUT/taglib_read $LIB" \
  -n floor "$OUT/io_floor $LIB"

/usr/bin/python3 - "$OUT/results.json" <<'EOF'
import json, sys
r = {x['command']: x for x in json.load(open(sys.argv[1]))['results']}
k, t, f = r['klingmark']['mean'], r['taglib']['mean'], r['floor']['mean']
print('mean: klingmark %.3f s, taglib %.3f s, floor %.3f s' % (k, t, f))
print('wall: klingmark/taglib %.2f, klingmark/floor %.2f' % (k / t, k / f))
# CPU time (user + system) is steadier than wall time on a shared machine.
cpu = {n: x['user'] + x['system'] for n, x in r.items()}
print('cpu:  klingmark %.3f s, taglib %.3f s, floor %.3f s; klingmark/taglib %.2f, klingmark/floor %.2f'
      % (cpu['klingmark'], cpu['taglib'], cpu['floor'], cpu['klingmark'] / cpu['taglib'],
         cpu['klingmark'] / cpu['floor']))
EOF

# The same three commands once more, taking turns (each round in another order), with the
# median CPU time of each: a neighbour that slows the machine for a while then slows all
# three alike, not the block of runs of one of them.
/usr/bin/python3 - "$CPU_ROUNDS" "$CLI show --json -r $LIB" "$OUT/taglib_read $LIB" "$OUT/io_floor $LIB" <<'EOF'
import resource, shlex, statistics, subprocess, sys
rounds, commands = int(sys.argv[1]), sys.argv[2:]
cpu = [[] for _ in commands]
for r in range(rounds):
    order = list(range(len(commands)))
    order = order[r % len(order):] + order[:r % len(order)]
    for i in order:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(shlex.split(commands[i]), stdout=subprocess.DEVNULL, check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu[i].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
k, t, f = (statistics.median(c) for c in cpu)
print('cpu, taking turns (median of %d rounds): klingmark %.3f s, taglib %.3f s, floor %.3f s; '
      'klingmark/taglib %.2f, klingmark/floor %.2f' % (rounds, k, t, f, k / t, k / f))
EOF

# Writing in a folder of 10,000 files costs per file what it costs in one of 500.
bench/folder_write_bench.sh

# Name patterns against names of up to 255 bytes: a match or a failure within milliseconds.
bench/pattern_bench.sh

# A "Felder" job of the album dialog (its own code, without the window) against `set` on the
# same 1,000 files, and what its preview reads.
bench/album_job_bench.sh

# The undo journal: set --title over 100 files with it, without it and with mutagen.
bench/journal_bench.sh
