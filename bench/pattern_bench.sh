#!/usr/bin/env bash
# Name patterns of tag-from-name against long names (bench/pattern_bench.cpp): the time of a
# match that fails at the very end beside the same name made to match, for names of 120, 200
# and 255 bytes, and how the time grows with the name.
#
#   bench/pattern_bench.sh                           # or: PATTERN_BENCH_BUILD=build-x bench/pattern_bench.sh
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${PATTERN_BENCH_BUILD:-$ROOT/build-bench}
OUT=$ROOT/bench/out/patterns

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLINGMARK_BUILD_APP=OFF \
    -DKLINGMARK_BUILD_TESTS=OFF >/dev/null
fi
nice cmake --build "$BUILD" -j"${PATTERN_BENCH_JOBS:-2}" --target klingmark_jobs
mkdir -p "$OUT"
nice g++ -O2 -std=c++20 bench/pattern_bench.cpp -o "$OUT/pattern_bench" -I jobs -I engine -I fields \
  "$BUILD/jobs/libklingmark_jobs.a" "$BUILD/fields/libklingmark_fields.a" "$BUILD/engine/libklingmark_engine.a" \
  -lbenchmark -lcrypto -lpthread

"$OUT/pattern_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$OUT/results.json" --benchmark_out_format=json

/usr/bin/python3 - "$OUT/results.json" <<'PY'
import json, sys
runs = {b['run_name']: b for b in json.load(open(sys.argv[1]))['benchmarks'] if b.get('aggregate_name') == 'median'}
def us(name):
    b = runs[name]
    return b['cpu_time'] * {'ns': 1e-3, 'us': 1, 'ms': 1e3, 's': 1e6}[b['time_unit']]
print('median CPU time in microseconds; /match: against the matching ten-field name of the same size')
for case in ('SevenFieldsFail', 'SevenFieldsMatch', 'TenFieldsFail', 'TenFieldsMatch', 'TenFieldsRepeatedFail',
             'TenFieldsRepeatedMatch', 'TenFieldsRepeatedFailLate', 'TenFieldsRepeatedBehindMark'):
    for word in (1, 3):
        cells = [f'{size} B {us(f"{case}/{size}/{word}"):8.1f} (/match {us(f"{case}/{size}/{word}") / us(f"TenFieldsMatch/{size}/{word}"):6.1f})'
                 for size in (120, 200, 255)]
        growth = us(f'{case}/255/{word}') / us(f'{case}/120/{word}')
        print(f'{case:28} word {word}: ' + ', '.join(cells) + f'; 255 B / 120 B {growth:5.1f}')
PY
