#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the icon's bitmaps and the window's icon data from
# packaging/ravelmon.svg. Both are kept in the tree, so that building
# needs neither the SVG converter nor Python; run this after changing the
# SVG and commit what it writes:
#   packaging/icons/SIZExSIZE/ravelmon.png  the installed hicolor bitmaps
#   app/ravelmon_icon.cpp                   _NET_WM_ICON at 16, 32 and 48
#
#   make-icons.sh [OUT_ROOT]
# OUT_ROOT (default: the source tree) takes the same two paths; the
# packaging tests write a fresh set there to compare with the tree.
# Needs rsvg-convert (librsvg2-bin) and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root}

# The sizes desktops and panels ask the hicolor theme for; the window
# icon carries the three that window lists and task bars use.
sizes=(16 22 24 32 48 64 128 256)
window_sizes=(16 32 48)

for tool in rsvg-convert python3; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool not installed" >&2; exit 1; }
done
for size in "${sizes[@]}"; do
  mkdir -p "$out/packaging/icons/${size}x$size"
  rsvg-convert -w "$size" -h "$size" -o "$out/packaging/icons/${size}x$size/ravelmon.png" \
    "$root/packaging/ravelmon.svg"
done
pngs=()
for size in "${window_sizes[@]}"; do pngs+=("$out/packaging/icons/${size}x$size/ravelmon.png"); done
mkdir -p "$out/app"
python3 "$root/scripts/net_wm_icon.py" "$out/app/ravelmon_icon.cpp" ravelmon_icon "${pngs[@]}"
