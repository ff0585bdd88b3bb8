#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark driver built in the given build folder, keeping
# each one's JSON, then prints the summary table (each figure beside its
# floor or peer) and writes it into BUILD_DIR/bench-results/performance.md,
# or into the file BENCH_DOC names (docs/performance.md keeps one run's).
# WATCH_SECONDS sets how long the CPU of watching is measured (60), and
# WATCH_RUNS in how many side-by-side runs, of which the median counts (5).
set -euo pipefail
dir=${1:?usage: run-benchmarks.sh BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$dir/bench-results"
mkdir -p "$out"
status=0
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  "$b" --benchmark_counters_tabular=true \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json || status=$?
done
python3 "$top/bench/summary.py" "$dir" "$out" --watch-seconds "${WATCH_SECONDS:-60}" \
  --watch-runs "${WATCH_RUNS:-5}" \
  --doc "${BENCH_DOC:-$out/performance.md}" || status=$?
exit "$status"
