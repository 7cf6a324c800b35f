#!/usr/bin/env bash
# Time and peak memory of `klingmark-cli show --json` on hostile tags: a million frames of
# size 0 in a 10 MB file, and three million version-2.2 frames; and of `convert --to 2.3`
# on the three million frames (a copy: converting writes the file).
#
#   bench/hostile_bench.sh            # BENCH_BUILD=build bench/hostile_bench.sh for another build
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
OUT=$ROOT/bench/out/hostile
source bench/release-cli.sh
mkdir -p "$OUT"

/usr/bin/python3 - "$OUT" <<'PY'
import os, sys
out = sys.argv[1]
def syncsafe(n): return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def write(name, version, frame, count):
    body = frame * count
    with open(os.path.join(out, name), 'wb') as f:
        f.write(b'ID3' + bytes([version, 0, 0]) + syncsafe(len(body)) + body + b'\xff\xfb\x90\x00' * 1000)
write('million-frames.mp3', 3, b'TXXX' + bytes(6), 1_000_000)
write('three-million-v22-frames.mp3', 2, b'TT2' + bytes(3), 3_000_000)
PY

for f in "$OUT"/million-frames.mp3 "$OUT"/three-million-v22-frames.mp3; do
  /usr/bin/time -f "$(basename "$f"): %e s wall, %U s user, %S s system, %M KB peak" \
    "$CLI" show --json "$f" > /dev/null
done
cp "$OUT"/three-million-v22-frames.mp3 "$OUT"/convert.mp3
/usr/bin/time -f "convert --to 2.3 three-million-v22-frames.mp3: %e s wall, %U s user, %S s system, %M KB peak" \
  "$CLI" convert --to 2.3 "$OUT"/convert.mp3 > /dev/null
