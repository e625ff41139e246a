#!/usr/bin/env bash
# Times a whole dunemill run on the largest input (127 x 127 samples, no holes)
# against `cp` of the map it wrote, side by side, and prints the medians, their
# ratio and dunemill's peak resident memory. Also runs the sweep benchmark.
# Usage: bench/compare.sh [RUNS]   (default 21)
set -euo pipefail
runs=${1:-21}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDUNEMILL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Deterministic heights 1..255, so no cell is a hole.
awk 'BEGIN { s = 1; for (i = 0; i < 127 * 127; i++) { s = (s * 1103515245 + 12345) % 2147483648;
             printf "%c", 1 + int(s / 65536) % 255 } }' LC_ALL=C </dev/null >worst.raw
cat >worst.cfg <<'CFG'
rawfile:
worst.raw
mapfile:
worst.map
pixelwidth:
127
pixelheight:
127
xmultiplier:
64
ymultiplier:
64
zmultiplier:
8
ground:
GROUND 0 0 0 1 1 0 0 0
wall:
WALL 0 0 0 1 1 0 0 0
hint:
HINT 0 0 0 1 1 0 256 0
end:
CFG
"$build/dunemill" worst.cfg >/dev/null 2>&1
echo "map: $(wc -c <worst.map) bytes, $(wc -l <worst.map) lines"

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >dunemill.times
: >cp.times
for _ in $(seq "$runs"); do
  t0=$(now); "$build/dunemill" worst.cfg >/dev/null 2>&1; t1=$(now)
  cp worst.map copy.map; t2=$(now)
  echo $(( (t1 - t0) / 1000 )) >>dunemill.times
  echo $(( (t2 - t1) / 1000 )) >>cp.times
  rm -f copy.map
done
d=$(median <dunemill.times)
c=$(median <cp.times)
echo "median of $runs runs: dunemill ${d} us, cp ${c} us, ratio $(awk -v d="$d" -v c="$c" 'BEGIN { printf "%.2f", d / c }')"
/usr/bin/time -f "dunemill peak resident memory: %M KiB" "$build/dunemill" worst.cfg >/dev/null 2>time.err || true
tail -n 1 time.err
echo
"$build/sweep_bench" --benchmark_min_time=0.5
