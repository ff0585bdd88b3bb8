#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes a PNG of the ravelmon window, made by the program's own
# --screenshot, on a private Xvfb: screenshot.sh BINARY OUT.png [ARGS...]
# With SHOT_EXAMPLE_DATA=1 it first clicks "Show example data", so that the
# graph has a history of eight samples when the picture is taken.
set -euo pipefail
binary=${1:?usage: screenshot.sh BINARY OUT.png [ARGS...]}
shot=${2:?usage: screenshot.sh BINARY OUT.png [ARGS...]}
shift 2
command -v Xvfb >/dev/null || { echo "screenshot.sh: no Xvfb (run scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$(dirname "$shot")"

dfd=$(mktemp)
out=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dfd" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$dfd" "$out"' EXIT
for _ in $(seq 100); do [ -s "$dfd" ] && break; sleep 0.05; done
[ -s "$dfd" ] || { echo "screenshot.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dfd")"
"$binary" --screenshot "$shot" "$@" >"$out" &
app=$!
if [ "${SHOT_EXAMPLE_DATA:-0}" = 1 ]; then
  command -v xdotool >/dev/null || { echo "screenshot.sh: no xdotool (run scripts/install-deps.sh test)" >&2; exit 1; }
  window=$(xdotool search --sync --onlyvisible --name '^ravelmon - panecraft$' | head -n1)
  # The middle of the "Show example data" button in the window's layout.
  xdotool mousemove --window "$window" 570 562 click 1
fi
wait "$app"
if [ "${SHOT_EXAMPLE_DATA:-0}" = 1 ] && ! grep -q '^example: ok' "$out"; then
  echo "screenshot.sh: the example data did not arrive before the screenshot" >&2
  exit 1
fi
