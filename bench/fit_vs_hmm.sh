#!/usr/bin/env bash
# Times a whole fit-mode run at the original compiler's whole budget on a
# 16-bit PNG of generated ridged relief against the hmm terrain mesher at the
# same triangle count (../shared/anchors/compare-hmm.sh, interleaved
# medians), and prints dunemill's summary and peak resident memory.
# usage: bench/fit_vs_hmm.sh [SIDE] [RUNS]   (defaults 4095 and 5)
set -euo pipefail
side=${1:-4095}
runs=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
anchors="$root/../shared/anchors"
[ -x "$anchors/compare-hmm.sh" ] || { echo "fit_vs_hmm.sh: $anchors/compare-hmm.sh not found" >&2; exit 2; }
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDUNEMILL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target dunemill relief_png >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/relief_png" "$side" 7 "$work/relief.png"
# One unit a sample keeps 4095 samples inside the world; maxerror: 0 refines
# until the budget is spent.
printf '%s\n' image: relief.png mapfile: relief.map xmultiplier: 1 ymultiplier: 1 \
  zmultiplier: 1 maxerror: 0 ground: 'GROUND 0 0 0 1 1 0 0 0' wall: 'WALL 0 0 0 1 1 0 0 0' \
  hint: 'HINT 0 0 0 1 1 0 256 0' end: >"$work/relief.cfg"
(cd "$work" && "$build/dunemill" relief.cfg 2>&1 >/dev/null | grep 'fit:')
(cd "$work" && /usr/bin/time -f "dunemill peak resident memory: %M KiB" "$build/dunemill" \
  relief.cfg >/dev/null 2>time.err) || true
tail -n 1 "$work/time.err"
"$anchors/compare-hmm.sh" "$build/dunemill" "$work/relief.cfg" "$runs"
