#!/usr/bin/env bash
# Calibrates and checks the program's compiler limits on a seeded sweep of
# levels: exact and fit maps, terrain alone and sealed (sky:), compiler:
# original and standard, realistic relief (square cells of 8-128 units,
# bench/relief.h) and randomized heights (stretched cells, cliffs, checkers,
# noise, spikes, holes, negative multipliers). Every map goes through both
# compilers: id's qbsp3 (with qvis3 -fast when sealed) and the maintained
# q2tool (-bsp, and -vis -fast when sealed).
#
# For each map and compiler it records whether the program warned (its
# standard error), whether the compiler succeeded (exit status and the known
# failure texts, an empty .bsp, a visibility lump past the game's 1 MiB) and
# the counts the compilers print or write (planes, vertices, edges, leaf
# brushes, brush sides, clusters, visibility bytes), then prints a summary:
# maps tried, compiled and warned, and whether a warning came iff the map
# failed, by mode and compiler, with the maps that disagree by cause.
#
# Not a test, and not run by CI: the full sweep took 18 minutes at 8 jobs here.
#
# usage: bench/limits_sweep.sh [--quick] [--maps N] [--seed S] [--jobs J]
#                              [--build DIR] [--out DIR] [--timeout SECONDS]
#   --quick     50 maps instead of 1200
#   --maps N    how many maps (numbers 0..N-1 of the seed's series)
#   --seed S    the series of maps (default 1); the same seed gives the same maps
#   --jobs J    maps at a time, at most 8 (default 8)
#   --build DIR the build folder with dunemill and limits_maps (default build);
#               the compilers are built into DIR/q2tools as the tests do
#   --out DIR   where the results go (default DIR/limits-sweep-S): results.csv,
#               summary.md, and maps/ with every map that failed or warned
#   --timeout S seconds a program or compiler run may take (default 300)
# Environment: DUNEMILL (the program to run), DUNEMILL_Q2TOOLS_DIR (the
# compilers' sources, default ../shared/q2tools beside the project),
# Q2TOOLS_BUILD (the built compilers, default BUILD/q2tools).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
maps=1200 seed=1 jobs=8 build=$root/build out="" limit=300
while [ $# -gt 0 ]; do
  case $1 in
    --quick) maps=50 ;;
    --maps) maps=$2; shift ;;
    --seed) seed=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --build) build=$2; shift ;;
    --out) out=$2; shift ;;
    --timeout) limit=$2; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "limits_sweep.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[ "$jobs" -ge 1 ] && [ "$jobs" -le 8 ] || { echo "limits_sweep.sh: --jobs must be 1..8" >&2; exit 2; }
build=$(cd "$build" && pwd)
dunemill=${DUNEMILL:-$build/dunemill}
tool=$build/limits_maps
sources=${DUNEMILL_Q2TOOLS_DIR:-$root/../shared/q2tools}
q2=${Q2TOOLS_BUILD:-$build/q2tools}
out=${out:-$build/limits-sweep-$seed}
for f in "$dunemill" "$tool"; do
  [ -x "$f" ] || { echo "limits_sweep.sh: no $f (build the project first: cmake --build $build)" >&2; exit 2; }
done
[ -f "$sources/compile.sh" ] || { echo "limits_sweep.sh: no compilers at $sources (set DUNEMILL_Q2TOOLS_DIR)" >&2; exit 2; }
[ -f "$q2/.built" ] || bash "$sources/build.sh" "$q2"

rm -rf "$out"
mkdir -p "$out/maps"
echo "limits_sweep: $maps maps, seed $seed, $jobs jobs, into $out" >&2
"$tool" make "$seed" 0 "$maps" "$out/maps" >"$out/list"

# One map: the program, then each compiler; keeps the map's folder only when
# something failed or warned.
one() {
  local name=$1 sealed=$2 d=$out/maps/$1 steps=() c
  cd "$d"
  [ "$sealed" = 1 ] && { touch sealed; steps=(vis); }
  local status=0
  timeout "$limit" "$dunemill" "$name.cfg" >/dev/null 2>dm.err || status=$?
  echo "$status" >dm.status
  if [ "$status" = 0 ] && [ -s "$name.map" ]; then
    for c in original q2tool; do
      status=0 t0=$(date +%s%N)
      timeout -k 10 "$limit" bash "$sources/compile.sh" "$q2" "$c" "$name.map" "${steps[@]}" \
        >"$c.log" 2>&1 || status=$?
      echo "$status" >"$c.status"
      echo $(( ($(date +%s%N) - t0) / 1000000 )) >"$c.ms"
      if [ -f "$name.bsp" ]; then mv "$name.bsp" "$c.bsp"; fi
    done
  fi
  "$tool" record "$d" >row.csv 2>record.err || echo "limits_sweep: no record of $name" >&2
  if awk -F, '$24 != "ok" || $15 == "1" {keep = 1} END {exit !(keep || NR != 2)}' row.csv; then
    rm -f ./*.bsp ./*.prt
  else
    find . -mindepth 1 ! -name row.csv -delete
  fi
  echo . >&2
}
export -f one
export out limit dunemill tool sources q2

start=$(date +%s)
xargs -P "$jobs" -n 2 bash -c 'one "$@"' _ <"$out/list" 2> >(awk '{n++} n%50==0 {printf "%d maps\n", n > "/dev/stderr"; fflush("/dev/stderr")}')
{ "$tool" header; cat "$out"/maps/*/row.csv; } >"$out/results.csv"
find "$out/maps" -mindepth 1 -maxdepth 1 -type d -exec sh -c '[ "$(ls "$1")" = row.csv ] && rm -r "$1"' _ {} \;
"$tool" summary "$out/results.csv" >"$out/summary.md"
missing=$(comm -23 <(awk '{print $1}' "$out/list" | sort) <(cut -d, -f1 "$out/results.csv" | sort -u) | tr '\n' ' ')
[ -z "$missing" ] || echo "No record of: $missing(their folders are kept in maps/)." >>"$out/summary.md"
echo "Wall time: $(( $(date +%s) - start )) s at $jobs jobs; seed $seed." >>"$out/summary.md"
cat "$out/summary.md"
echo "limits_sweep: results in $out/results.csv, summary in $out/summary.md" >&2
