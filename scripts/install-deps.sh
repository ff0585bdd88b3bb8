#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing and
# benchmarking ravelmon need. Idempotent: packages already present are
# left alone, and apt is not touched at all when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libx11-dev libx11-doc
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xfonts-base x11-utils xdotool
  # the tests' and the monkey driver's input through XTEST (never linked
  # into the program)
  libxtst-dev
  libpng-dev python3 python3-pil
  util-linux
  # icon bitmaps, man page and desktop entry checks, the Debian package
  # (CPack runs dpkg-shlibdeps and file for the Depends: line)
  librsvg2-bin groff-base man-db desktop-file-utils dpkg-dev file
)
# The fuzz targets: clang with its libFuzzer and sanitizer runtimes.
packages+=(clang libclang-rt-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root:  sudo sh -c '$cmd'" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
