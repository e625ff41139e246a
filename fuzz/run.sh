#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on a copy of its seed corpus.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]   (default 20 seconds a target)
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in config sweep run image sides; do
  mkdir -p "$work/$target"
  cp "$here/corpus/$target"/* "$work/$target/"
  echo "fuzzing $target for ${seconds}s"
  "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 "$work/$target" 2>&1 | tail -n 12
  # libFuzzer exits non-zero on a crash, a hang or a sanitizer report.
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz target $target failed"; exit 1; }
done
