#!/usr/bin/env bash
# Writes a PNG of the ravelmon window, made by the program's own
# --screenshot, on a private Xvfb: screenshot.sh BINARY OUT.png [ARGS...]
set -euo pipefail
binary=${1:?usage: screenshot.sh BINARY OUT.png [ARGS...]}
shot=${2:?usage: screenshot.sh BINARY OUT.png [ARGS...]}
shift 2
command -v Xvfb >/dev/null || { echo "screenshot.sh: no Xvfb (run scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$(dirname "$shot")"

dfd=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dfd" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$dfd"' EXIT
for _ in $(seq 100); do [ -s "$dfd" ] && break; sleep 0.05; done
[ -s "$dfd" ] || { echo "screenshot.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$dfd")" "$binary" --screenshot "$shot" "$@" >/dev/null
