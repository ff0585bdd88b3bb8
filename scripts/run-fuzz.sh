#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the libFuzzer targets of a fuzz build folder (see `make fuzz`) side
# by side, each for a bounded time under AddressSanitizer + UBSan, starting
# from the seed corpus in tests/fuzz/corpus. Fails on any crash, sanitizer
# report, leak or input slower than FUZZ_TIMEOUT seconds; the input that
# failed is left in BUILD/fuzz-artifacts. Prints one line of figures per
# target.
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_TIMEOUT   per-input limit in seconds, a hang beyond it fails (default 10)
#   FUZZ_TARGETS   which targets (default "slabinfo options")
set -euo pipefail
build=${1:?usage: run-fuzz.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
timeout=${FUZZ_TIMEOUT:-10}
targets=${FUZZ_TARGETS:-slabinfo options}

# Options of each target beyond the common ones.
extra_slabinfo=(-max_len=65536)  # past the reader's 16 KiB buffer
extra_options=(-dict="$root/tests/fuzz/options.dict")

mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
declare -A pids
for t in $targets; do
  bin="$build/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "run-fuzz: $bin not built (make fuzz)" >&2; exit 1; }
  # New inputs go to a corpus folder in the build, never into the seeds.
  work="$build/fuzz-corpus/$t"
  mkdir -p "$work"
  extra="extra_${t}[@]"
  "$bin" "$work" "$root/tests/fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout="$timeout" -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" "${!extra}" \
    >"$build/fuzz-logs/$t.log" 2>&1 &
  pids[$t]=$!
done

status=0
for t in $targets; do
  log="$build/fuzz-logs/$t.log"
  if wait "${pids[$t]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    last=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$last")
    echo "fuzz $t: ok, $runs runs in ${seconds}s ($rate/s), cov $cov edges, ft $ft, corpus $corp"
  else
    status=1
    echo "fuzz $t: FAILED (log $log)" >&2
    grep -E 'ERROR|SUMMARY|runtime error|fuzz_[a-z]+: |Test unit written' "$log" | head -n 20 >&2 || true
  fi
done
exit "$status"
