#!/usr/bin/env bash
# Runs every benchmark driver built in the given build folder.
set -euo pipefail
dir=${1:?usage: run-benchmarks.sh BUILD_DIR}
status=0
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true || status=$?
done
exit "$status"
