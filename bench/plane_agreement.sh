#!/usr/bin/env bash
# Holds the model of the compilers' planes and sides (map_counts) to the
# compilers themselves on seeded random sealed maps, exact and fit, each
# compiled by both: prints one line per map and compiler with the model's
# planes and .bsp sides beside the .bsp's own, then the agreement.
#
# usage: bench/plane_agreement.sh BUILD [MAPS] [SEED]
#   BUILD  the build folder (dunemill, map_counts, q2tools/ built by the tests)
# Each line ends with the compiler's exit status and the program's warnings.
# KEEP=1 keeps the maps and logs (in a folder under /tmp); JOBS sets the runs at once.
set -uo pipefail
build=$(cd "${1:?usage: plane_agreement.sh BUILD [MAPS] [SEED]}" && pwd)
maps=${2:-20}
seed=${3:-1}
q2=$build/q2tools
here=$(cd "$(dirname "$0")/.." && pwd)
src=${Q2TOOLS:-$here/../shared/q2tools}
work=$(mktemp -d)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

one() {
  local i=$1 dir=$work/m$1
  mkdir -p "$dir"
  python3 - "$i" "$seed" "$dir" <<'PY'
import math, random, sys
i, seed, d = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
r = random.Random(seed * 100003 + i)
fit = r.random() < 0.7
w = r.randint(20, 90) if fit else r.randint(8, 40)
h = r.randint(20, 90) if fit else r.randint(8, 40)
xm = r.choice([8, 16, 24, 32, 40])
ym = r.choice([8, 16, 24, 32, 40])
while w * xm > 3800: xm //= 2
while h * ym > 3800: ym //= 2
zm = r.choice([2, 4, 8])
waves = [(r.uniform(0.02, 0.3), r.uniform(0.02, 0.3), r.uniform(0, 6), r.uniform(10, 80)) for _ in range(4)]
img = bytearray()
for y in range(h):
    for x in range(w):
        v = 120 + sum(a * math.sin(fx * x + fy * y + p) for fx, fy, p, a in waves)
        img.append(max(1, min(255, int(v))))
open(d + "/m.raw", "wb").write(bytes(img))
keys = ""
if fit:
    keys += "maxbrushes:\n%d\n" % r.choice([500, 1000, 2000, 3000, 4000, 6000, 8192])
cfg = f"""rawfile:\nm.raw\nmapfile:\nm.map\npixelwidth:\n{w}\npixelheight:\n{h}\nxmultiplier:\n{xm}\nymultiplier:\n{ym}\nzmultiplier:\n{zm}\ntolerance:\n12\nground:\ne1u1/grass1_4 0 0 0 1 1 134217728 0 0\nwall:\ne1u1/rocks1_2 0 0 0 1 1 134217728 0 0\nhint:\ne1u1/hint 0 0 0 1 1 0 256 0\n{keys}compiler:\nstandard\nsky:\ne1u1/sky1 0 0 0 1 1 0 4 0\nend:\n"""
open(d + "/m.cfg", "w").write(cfg)
open(d + "/kind", "w").write(("fit" if fit else "exact") + f" {w}x{h} {xm}/{ym}/{zm}")
PY
  (cd "$dir" && "$build/dunemill" m.cfg >/dev/null 2>err) || { echo "m$i $(cat "$dir/kind") dunemill failed"; return; }
  local model; model=$("$build/map_counts" "$dir/m.map")
  for c in original q2tool; do
    local sub=$dir/$c; mkdir -p "$sub"; cp "$dir/m.map" "$sub/m.map"
    local status=0
    bash "$src/compile.sh" "$q2" "$c" "$sub/m.map" >"$sub/log" 2>&1 || status=$?
    [ "$c" = original ] && name=qbsp3 || name=q2tool
    local mp ms bp bs
    mp=$(echo "$model" | awk -v n="$name:" '$1==n {print $7}')
    ms=$(echo "$model" | awk -v n="$name:" '$1==n {print $11}')
    if [ -f "$sub/m.bsp" ]; then
      bp=$("$q2/bin/bspinfo3" "$sub/m.bsp" | awk '$2=="planes" {print $1}')
      bs=$("$q2/bin/bspinfo3" "$sub/m.bsp" | awk '$2=="brushsides" {print $1}')
    else
      bp=none bs=none
    fi
    echo "m$i $(cat "$dir/kind") $name model $mp $ms bsp $bp $bs exit $status warnings $(grep -c warning "$dir/err")"
  done
}
export -f one
export work build seed q2 src
seq 1 "$maps" | xargs -P "${JOBS:-6}" -I{} bash -c 'one {}' | tee "$work/lines"
awk '$10=="none" {next} {n[$5]++; if ($7==$10 && $8==$11) ok[$5]++}
  END {for (c in n) printf "%s: planes and .bsp sides both exact on %d of %d maps with a .bsp\n", c, ok[c], n[c]}' "$work/lines"
awk '{t[$5]++; if ($15 == 0) w0[$5]++; if ($15 == 0 && $13 != 0) bad[$5]++; if ($15 > 0) w[$5]++; if ($15 > 0 && $13 == 0) wc[$5]++}
  END {for (c in t) printf "%s: %d maps, %d without a warning of which %d failed, %d warned of which %d compiled\n", c, t[c], w0[c], bad[c], w[c], wc[c]}' "$work/lines"
