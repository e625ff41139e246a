#!/usr/bin/env bash
# Compiles random maps with id's qbsp3 and compares its "total sides" with
# the side count in the program's summary: every multiplier sign, multipliers
# from 1 to 128, holes, plateaus and spikes. Prints one line a map that
# differs and a tally at the end.
# Needs the compilers the tests build (build/q2tools) and python3.
# Usage: bench/sides_check.sh [MAPS] [BUILD]   (default 100, build)
set -euo pipefail
maps=${1:-100}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
tools="$root/../shared/q2tools"
[ -f "$build/q2tools/.built" ] || bash "$tools/build.sh" "$build/q2tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

one() {
  local seed=$1
  python3 - "$seed" <<'PY'
import math, random, sys
seed = int(sys.argv[1]); r = random.Random(seed)
w, h = r.randint(2, 30), r.randint(2, 30)
kind = r.choice(['random', 'smooth', 'plateau', 'spiky'])
data = []
for y in range(h):
    for x in range(w):
        if kind == 'random': v = r.randint(0, 255)
        elif kind == 'smooth': v = int(128 + 100 * math.sin(x / 3 + seed) * math.cos(y / 4))
        elif kind == 'plateau': v = r.choice([0, 40, 40, 40, 120, 120, 255])
        else: v = r.choice([1, 1, 1, 1, 255, 200, 2])
        if r.random() < 0.1: v = 0
        data.append(max(0, min(255, v)))
open(f'm{seed}.raw', 'wb').write(bytes(data))
m = lambda: r.choice([1, 8, 16, 32, 64, 100, 128]) * r.choice([1, -1])
z = r.choice([1, 2, 4, 8, 16]) * r.choice([1, -1])
open(f'm{seed}.cfg', 'w').write(
    f"rawfile:\nm{seed}.raw\nmapfile:\nm{seed}.map\npixelwidth:\n{w}\npixelheight:\n{h}\n"
    f"xmultiplier:\n{m()}\nymultiplier:\n{m()}\nzmultiplier:\n{z}\n"
    "ground:\nG 0 0 0 1 1 0 0 0\nwall:\nW 0 0 0 1 1 0 0 0\nhint:\nH 0 0 0 1 1 0 256 0\nend:\n")
PY
  local ours theirs
  ours=$("$build/dunemill" "m$seed.cfg" 2>&1 >/dev/null | sed -n 's/^dunemill: \([0-9]*\) of [0-9]* sides.*/\1/p')
  theirs=$(bash "$tools/compile.sh" "$build/q2tools" original "m$seed.map" 2>&1 |
    sed -n 's/^ *\([0-9]*\) total sides/\1/p')
  if [ "$ours" = "$theirs" ]; then echo same; else echo "map $seed: dunemill $ours, qbsp3 $theirs"; fi
}
export -f one
export build tools
seq 1 "$maps" | xargs -P "$(nproc)" -I{} bash -c 'one {}' | sort | uniq -c | sort -rn
