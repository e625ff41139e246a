#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on a copy of its seed corpus, the
# targets side by side (each on one core), and shows each one's last lines.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]   (default 20 seconds a target)
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=(config sweep run image sides)
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  cp "$here/corpus/$target"/* "$work/$target/"
  echo "fuzzing $target for ${seconds}s"
  "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 "$work/$target" >"$work/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  # libFuzzer exits non-zero on a crash, a hang or a sanitizer report.
  status=0
  wait "${pids[$i]}" || status=$?
  echo "== ${targets[$i]}"
  tail -n 12 "$work/${targets[$i]}.log"
  if [ "$status" -ne 0 ]; then echo "fuzz target ${targets[$i]} failed"; failed=1; fi
done
exit "$failed"
