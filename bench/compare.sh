#!/usr/bin/env bash
# Times a whole dunemill run on the largest input (127 x 127 samples, no
# holes) against `cp` of the map it wrote, side by side, and prints the
# medians, their ratio and dunemill's peak resident memory: at 32 units a
# column and row (the map fills the world) and at 64 (it runs past the world
# to 8,128, where the compiler's square cuts the last cells' tops, and the
# side count must follow it). A third row times the 32-unit run with a
# preview picture (preview:), to show what the picture adds; then the
# sweep benchmark. Every command writes new files each run (the old ones
# are removed beforehand, outside the timing).
# Uses hyperfine when it is installed (apt-get install hyperfine), else (or with
# BENCH_TIMER=loop) an interleaved loop.
# Usage: bench/compare.sh [RUNS]   (default 40)
set -euo pipefail
runs=${1:-40}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDUNEMILL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
exe="$build/dunemill"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Deterministic heights 1..255, so that no cell is a hole.
LC_ALL=C awk 'BEGIN { s = 1; for (i = 0; i < 127 * 127; i++) {
  s = (s * 1103515245 + 12345) % 2147483648; printf "%c", 1 + int(s / 65536) % 255 } }' >worst.raw
# worst.cfg at 32 units a column and row (x 32..4064), worst64.cfg at 64.
for units in 32 64; do
  name=worst; [ "$units" = 32 ] || name=worst$units
  printf '%s\n' rawfile: worst.raw mapfile: "$name.map" pixelwidth: 127 pixelheight: 127 \
    xmultiplier: "$units" ymultiplier: "$units" zmultiplier: 8 \
    ground: 'GROUND 0 0 0 1 1 0 0 0' wall: 'WALL 0 0 0 1 1 0 0 0' \
    hint: 'HINT 0 0 0 1 1 0 256 0' end: >"$name.cfg"
done
sed 's/^end:$/preview:\nworst.png\nend:/' worst.cfg >preview.cfg
"$exe" worst.cfg >/dev/null 2>&1
"$exe" worst64.cfg >/dev/null 2>&1
"$exe" preview.cfg >/dev/null 2>&1
echo "map: $(wc -c <worst.map) bytes, $(wc -l <worst.map) lines; at 64 units $(wc -c <worst64.map)" \
  "bytes; preview: $(wc -c <worst.png) bytes"

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
if [ "${BENCH_TIMER:-}" != loop ] && command -v hyperfine >/dev/null; then
  hyperfine -N -w 5 -r "$runs" --export-csv times.csv \
    --prepare 'rm -f worst.map' "$exe worst.cfg" \
    --prepare 'rm -f copy.map' 'cp worst.map copy.map' \
    --prepare 'rm -f worst64.map' "$exe worst64.cfg" \
    --prepare 'rm -f copy64.map' 'cp worst64.map copy64.map' \
    --prepare 'rm -f worst.map worst.png' "$exe preview.cfg" >/dev/null 2>&1
  # Columns: command,mean,stddev,median,...; seconds.
  row() { awk -F, -v n="$1" 'NR == n { printf "%.0f", $4 * 1e6 }' times.csv; }
  d=$(row 2); c=$(row 3); d64=$(row 4); c64=$(row 5); p=$(row 6)
else
  : >dunemill.times; : >cp.times; : >dunemill64.times; : >cp64.times; : >preview.times
  timed() {  # $1: the times file; the rest: the command
    local file=$1 t0 t1
    shift
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    echo $(( (t1 - t0) / 1000 )) >>"$file"
  }
  for _ in $(seq "$runs"); do
    rm -f worst.map; timed dunemill.times "$exe" worst.cfg
    rm -f copy.map; timed cp.times cp worst.map copy.map
    rm -f worst64.map; timed dunemill64.times "$exe" worst64.cfg
    rm -f copy64.map; timed cp64.times cp worst64.map copy64.map
    rm -f worst.map worst.png; timed preview.times "$exe" preview.cfg
  done
  d=$(median <dunemill.times); c=$(median <cp.times)
  d64=$(median <dunemill64.times); c64=$(median <cp64.times)
  p=$(median <preview.times)
fi
echo "median of $runs runs at 32 units: dunemill ${d} us, cp ${c} us, ratio $(ratio "$d" "$c")"
echo "median of $runs runs at 64 units: dunemill ${d64} us, cp ${c64} us, ratio $(ratio "$d64" "$c64")"
echo "median with preview: dunemill ${p} us; the preview adds $(( p - d )) us," \
  "$(awk -v d="$d" -v p="$p" 'BEGIN { printf "%.0f%%", 100 * (p - d) / d }') of the run without it"
/usr/bin/time -f "dunemill peak resident memory: %M KiB" "$exe" worst.cfg >/dev/null 2>time.err || true
tail -n 1 time.err

# Fit mode on the same input at the original compiler's whole budget, side
# by side with the exact run (interleaved, medians): each writing a new map,
# then each run again over the map it wrote before (a re-run, which also
# frees the old file). The two take turns at going first, as the run that
# follows another tends to be a little quicker.
sed -e 's/^end:$/maxerror:\n0\nend:/' -e 's/^worst\.map$/fit.map/' worst.cfg >fit.cfg
"$exe" fit.cfg >/dev/null 2>fit.err
grep 'fit:' fit.err
timed_run() {  # $1: "new" or "again"; $2: the configuration; $3: its map; $4: the times file
  [ "$1" = new ] && rm -f "$3"
  local t0 t1
  t0=$(now); "$exe" "$2" >/dev/null 2>&1; t1=$(now)
  echo $(( (t1 - t0) / 1000 )) >>"$4"
}
side_by_side() {  # $1: "new" or "again"
  : >exact.times
  : >fit.times
  "$exe" worst.cfg >/dev/null 2>&1
  "$exe" fit.cfg >/dev/null 2>&1
  for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then
      timed_run "$1" worst.cfg worst.map exact.times
      timed_run "$1" fit.cfg fit.map fit.times
    else
      timed_run "$1" fit.cfg fit.map fit.times
      timed_run "$1" worst.cfg worst.map exact.times
    fi
  done
  e=$(median <exact.times)
  f=$(median <fit.times)
  echo "median of $runs runs, $2: exact ${e} us, fit ${f} us, ratio" \
    "$(awk -v e="$e" -v f="$f" 'BEGIN { printf "%.2f", f / e }')"
}
side_by_side new "each writing a new map"
side_by_side again "each over its own previous map"
/usr/bin/time -f "fit mode peak resident memory: %M KiB" "$exe" fit.cfg >/dev/null 2>time.err || true
tail -n 1 time.err
echo
"$build/fit_quality" || true
echo
"$build/sweep_bench" --benchmark_min_time=0.5
