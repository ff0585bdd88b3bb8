#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Soak run of the themed program on a private Xvfb: scripted motion,
# clicks, typing and wheel zooms with timed samples in between, reporting
# resident memory and open descriptors over time (bench/soak.py).
#   scripts/soak.sh --ci                  60 s; fails on private RSS
#                                         growth above 256 KiB after
#                                         warm-up or any new descriptor
#   scripts/soak.sh --seconds 3600 --warmup 60 --check
# The binary is build/ravelmon unless --binary PATH is given. As root it
# reads the live /proc/slabinfo.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "soak.sh: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
exec python3 bench/soak.py "$@"
