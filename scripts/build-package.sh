#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian source and binary packages from debian/ with
# `dpkg-buildpackage -us -uc`, on a copy of the source tree, so that the
# results land in one folder of the build and not beside the clone:
#   build-package.sh OUT_DIR [JOBS]
# OUT_DIR gets the copy (ravelmon-VERSION/) and what dpkg-buildpackage
# writes beside it: the .deb and its -dbgsym, the .dsc with its .tar.xz,
# the .buildinfo and the .changes. A previous OUT_DIR is replaced.
# The copy holds what git tracks or would track (changes not yet
# committed included, ignored files such as build folders not); outside
# a git work tree, the tree without its build and output folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: build-package.sh OUT_DIR [JOBS]}
jobs=${2:-$(nproc)}

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
rm -rf "$out"
mkdir -p "$out/ravelmon-$version"
out=$(cd "$out" && pwd)
src="$out/ravelmon-$version"

if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files deleted in the work tree are left out with the rest.
  (cd "$root" && git ls-files -z --cached --others --exclude-standard \
     | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
     | tar --null -T - -cf -) | tar -C "$src" -xf -
else
  (cd "$root" && tar --exclude='./build*' --exclude=./out --exclude='./obj-*' -cf - .) | tar -C "$src" -xf -
fi
cd "$src"
dpkg-buildpackage -us -uc -j"$jobs"
