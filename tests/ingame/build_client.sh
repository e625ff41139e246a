#!/usr/bin/env bash
# Builds the game's client (Yamagi Quake II: quake2, the software renderer
# ref_soft.so and the game library) from the source folder YQUAKE2 into OUTDIR,
# in a copy of its own (the source folder may be read-only).
#
# usage: build_client.sh YQUAKE2 OUTDIR
# makes  OUTDIR/quake2, OUTDIR/ref_soft.so, OUTDIR/baseq2/game.so
# A second run with the same OUTDIR does nothing. Needs SDL 2's development
# files (Debian: libsdl2-dev). Without them it says so and exits 0, so that the
# tests that need the client skip with that message; under CI (CI=true) it fails.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: build_client.sh YQUAKE2 OUTDIR" >&2; exit 2; }
src=$1
mkdir -p "$2"
out=$(cd "$2" && pwd)
[ -f "$out/.built" ] && exit 0
if ! command -v sdl2-config >/dev/null; then
  echo "SDL 2 is not installed (sdl2-config not found): the client is not built; install libsdl2-dev"
  [ "${CI:-}" = true ] && exit 1
  exit 0
fi
rm -rf "$out/src" && cp -r "$src" "$out/src" && chmod -R u+w "$out/src"
log=$out/build.log
make -C "$out/src" -j "$(nproc)" WITH_SDL3=no WITH_OPENAL=no WITH_CURL=no client ref_soft game \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
mkdir -p "$out/baseq2"
cp "$out/src/release/quake2" "$out/src/release/ref_soft.so" "$out/"
cp "$out/src/release/baseq2/game.so" "$out/baseq2/"
rm -rf "$out/src"
touch "$out/.built"
