#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts ravelmon. Without a DISPLAY it runs on a private Xvfb instead and
# leaves a screenshot of the window, so a newcomer still sees it work.
set -euo pipefail
binary=${1:?usage: run.sh BINARY [ARGS...]}
shift

if [ -n "${DISPLAY:-}" ]; then
  exec "$binary" "$@"
fi

command -v Xvfb >/dev/null || { echo "run.sh: no DISPLAY and no Xvfb (run scripts/install-deps.sh)" >&2; exit 1; }
out=${RAVELMON_RUN_DIR:-$PWD/out}
mkdir -p "$out"
shot="$out/ravelmon-screenshot.png"

dfd=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dfd" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$dfd"' EXIT
for _ in $(seq 100); do [ -s "$dfd" ] && break; sleep 0.05; done
[ -s "$dfd" ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dfd")"
echo "run.sh: no DISPLAY; running on a private Xvfb at $DISPLAY"

status=0
"$binary" --screenshot "$shot" "$@" || status=$?
if [ "$status" -eq 0 ] && [ -f "$shot" ]; then
  echo "run.sh: screenshot of the window: $shot"
fi
exit "$status"
