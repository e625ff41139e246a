#!/usr/bin/env bash
# Times the way from the sealed fit example to a lit level with both Quake II
# toolchains: bsp, full visibility and light, each step timed.
#
# usage: bench/pipeline.sh [BUILD] [original|q2tool]...
#   BUILD   the build folder holding dunemill (default: build); the compilers
#           are built from ../shared/q2tools into BUILD/q2tools when missing
#   options through the environment (defaults: the fastest measured here):
#     THREADS  threads for q2tool's vis and light (default: every core)
#     CHOP     light patch size: qrad3 -chop, q2tool -subdiv (default 1024)
#     BOUNCE   light bounces (default 0)
#     CONFIG   the example to compile (default examples/sealed_mountains.cfg)
# Prints one line a step, then the visibility and light time of each toolchain.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd); shift || true
toolchains=("$@"); [ ${#toolchains[@]} -gt 0 ] || toolchains=(original q2tool)
threads=${THREADS:-$(nproc)}
chop=${CHOP:-1024}
bounce=${BOUNCE:-0}
config=${CONFIG:-$top/examples/sealed_mountains.cfg}
q2tools=$top/../shared/q2tools
[ -x "$build/dunemill" ] || { echo "pipeline.sh: no $build/dunemill; build first" >&2; exit 2; }
[ -f "$q2tools/build.sh" ] || { echo "pipeline.sh: no $q2tools (../shared/q2tools)" >&2; exit 2; }
bash "$q2tools/build.sh" "$build/q2tools"
bin=$build/q2tools/bin

work=$(mktemp -d "$build/pipeline.XXXXXX")
trap 'rm -rf "$work"' EXIT
name=$(sed -n '/^mapfile:$/{n;p;q}' "$config"); name=${name%.map}
raw=$(sed -n '/^rawfile:$/{n;p;q}' "$config")
cp "$config" "$(dirname "$config")/$raw" "$work/"
(cd "$work" && "$build/dunemill" "$(basename "$config")" >/dev/null 2>"$work/summary.txt")
echo "map: $name ($(grep -o '[0-9]* brushes' "$work/summary.txt" | head -1)); threads $threads, chop $chop, bounce $bounce"

# Seconds, to a tenth, that the command took; its output goes to LOG.
timed() {
  local log=$1; shift
  local start end
  start=$(date +%s.%N)
  "$@" >"$log" 2>&1 || { echo "failed: $* (see below)" >&2; tail -20 "$log" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.1f", $2 - $1}'
}

for chain in "${toolchains[@]}"; do
  base=$work/$chain/quake2/baseq2
  mkdir -p "$base/maps" "$base/pics"
  cp "$build/q2tools/game/baseq2/pics/colormap.pcx" "$base/pics/"
  cp "$work/$name.map" "$base/maps/"
  map=$base/maps/$name.map bsp=$base/maps/$name.bsp
  case $chain in
    original)
      b=$(timed "$work/$chain.bsp.log" "$bin/qbsp3" "$map")
      v=$(timed "$work/$chain.vis.log" "$bin/qvis3" "$bsp")
      r=$(timed "$work/$chain.rad.log" "$bin/qrad3" -chop "$chop" -bounce "$bounce" "$bsp") ;;
    q2tool)
      b=$(timed "$work/$chain.bsp.log" "$bin/q2tool" -threads "$threads" -bsp "$map")
      v=$(timed "$work/$chain.vis.log" "$bin/q2tool" -threads "$threads" -vis "$bsp")
      r=$(timed "$work/$chain.rad.log" "$bin/q2tool" -threads "$threads" -rad -subdiv "$chop" \
            -bounce "$bounce" "$bsp") ;;
    *) echo "pipeline.sh: toolchain must be original or q2tool" >&2; exit 2 ;;
  esac
  if grep -q 'leaked' "$work/$chain.bsp.log"; then echo "pipeline.sh: $name leaked" >&2; exit 1; fi
  echo "$chain: bsp ${b} s, full vis ${v} s, light ${r} s; vis and light $(echo "$v $r" | awk '{printf "%.1f", $1 + $2}') s"
done
