#!/usr/bin/env bash
# Builds the Q2PRO dedicated server, which loads the extended map format, with
# Q2TOOLS/build-q2pro.sh into OUTDIR/q2pro.
#
# usage: build_q2pro.sh Q2TOOLS OUTDIR
# Without meson or ninja it says what to install and exits 0, so that the
# tests that need the server skip with that message; under CI (CI=true) it fails.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: build_q2pro.sh Q2TOOLS OUTDIR" >&2; exit 2; }
if ! command -v meson >/dev/null || ! command -v ninja >/dev/null; then
  echo "meson or ninja is not installed: the Q2PRO server is not built; install meson, ninja-build and zlib1g-dev"
  [ "${CI:-}" = true ] && exit 1
  exit 0
fi
exec bash "$1/build-q2pro.sh" "$2"
