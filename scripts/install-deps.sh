#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages one task needs, and no more:
#   install-deps.sh [build|test|fuzz|package|all]...   (default: build)
# build    compile the program and run it (make run; Xvfb when there is
#          no DISPLAY), make install
# test     build, plus the tests and benchmarks (make test, make bench,
#          make soak, make monkey, make screenshot)
# fuzz     build, plus clang with its libFuzzer and sanitizer runtimes
# package  build, plus the Debian package and its checks (make package,
#          scripts/check-package.sh)
# Idempotent: packages already present are left alone, and apt is not
# touched at all when nothing is missing. When another apt or dpkg holds
# the package manager's lock, it waits for it (INSTALL_DEPS_LOCK_WAIT
# seconds at most, default 300) rather than failing at once. Without dpkg
# (another distribution) it names the Debian packages, looks for the
# tools they provide instead, and goes on when every one is there.
set -euo pipefail

# Each entry is PACKAGE:PROBE, the probe being a command on PATH or an
# absolute path (a glob pattern) that the package provides; the probes
# are used only without dpkg.
build=(
  build-essential:c++ cmake:cmake ninja-build:ninja
  libx11-dev:/usr/include/X11/Xlib.h
  # `make run` without a DISPLAY: a private X server with the core fonts
  xvfb:Xvfb xfonts-base:/usr/share/fonts/X11/misc/fonts.dir
)
test=(
  libgtest-dev:/usr/include/gtest/gtest.h libgmock-dev:/usr/include/gmock/gmock.h
  googletest:/usr/src/googletest libbenchmark-dev:/usr/include/benchmark/benchmark.h
  xauth:xauth x11-utils:xprop xdotool:xdotool
  # the tests' and the monkey driver's input through XTEST (never linked
  # into the program)
  libxtst-dev:/usr/include/X11/extensions/XTest.h
  libpng-dev:/usr/include/png.h python3-pil:/usr/lib/python3/dist-packages/PIL
  util-linux:unshare systemd:systemd-tmpfiles
  groff-base:groff man-db:man desktop-file-utils:desktop-file-validate appstream:appstreamcli
  # the check that the icon's bitmaps and window icon in the tree match
  # the SVG (scripts/make-icons.sh makes them)
  librsvg2-bin:rsvg-convert python3:python3
  # the Xlib man pages, for whoever works on the code
  libx11-doc:/usr/share/man/man3/XOpenDisplay.3.gz
)
fuzz=(clang:clang++ 'libclang-rt-dev:/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a')
package=(
  # dpkg-buildpackage on debian/, and debian/control's Build-Depends
  # (the tests that dh_auto_test runs need GoogleTest, and the test
  # harness XTEST and libpng)
  dpkg-dev:dpkg-buildpackage debhelper:dh
  libgtest-dev:/usr/include/gtest/gtest.h libxtst-dev:/usr/include/X11/extensions/XTest.h
  libpng-dev:/usr/include/png.h zlib1g-dev:/usr/include/zlib.h
  lintian:lintian appstream:appstreamcli
  groff-base:groff man-db:man desktop-file-utils:desktop-file-validate
  # the installed program is checked on Xvfb under a real window manager
  x11-utils:xprop xdotool:xdotool openbox:openbox
)

tasks=("$@")
[ ${#tasks[@]} -gt 0 ] || tasks=(build)
wanted=("${build[@]}")
for task in "${tasks[@]}"; do
  case "$task" in
    build) ;;
    test) wanted+=("${test[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    all) wanted+=("${test[@]}" "${fuzz[@]}" "${package[@]}") ;;
    *) echo "install-deps: unknown task '$task' (build, test, fuzz, package, all)" >&2; exit 2 ;;
  esac
done

have_probe() {
  case "$1" in
    /*) compgen -G "$1" >/dev/null ;;
    *) command -v "$1" >/dev/null ;;
  esac
}

missing=()
if ! command -v dpkg-query >/dev/null; then
  absent=()
  for entry in "${wanted[@]}"; do
    have_probe "${entry#*:}" || absent+=("${entry%%:*} (${entry#*:})")
  done
  if [ ${#absent[@]} -eq 0 ]; then
    echo "install-deps: no dpkg here; the tools of ${tasks[*]} are present"
    exit 0
  fi
  echo "install-deps: no dpkg here; install your distribution's equivalent of these Debian packages" >&2
  printf '  %s\n' "${absent[@]}" | sort -u >&2
  exit 1
fi

for entry in "${wanted[@]}"; do
  p=${entry%%:*}
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: packages for ${tasks[*]} present"
  exit 0
fi
readarray -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root:  sudo sh -c '$cmd'" >&2
  exit 1
fi

# Runs an apt-get command; while it fails because another apt or dpkg
# holds the lock (an unattended upgrade, an install in another terminal),
# says so once and tries again every second, until lock_wait seconds have
# passed. Any other failure ends the script at once.
lock_wait=${INSTALL_DEPS_LOCK_WAIT:-300}
apt_get() {
  local err start=$SECONDS said=
  err=$(mktemp)
  while :; do
    if apt-get "$@" 2>"$err"; then
      cat "$err" >&2
      rm -f "$err"
      return 0
    fi
    if ! grep -q 'Could not get lock' "$err"; then
      cat "$err" >&2
      rm -f "$err"
      exit 1
    fi
    if [ $((SECONDS - start)) -ge "$lock_wait" ]; then
      cat "$err" >&2
      rm -f "$err"
      echo "install-deps: the package manager's lock is still held after ${lock_wait} s;" \
           "run this again when the other apt or dpkg has finished" >&2
      exit 1
    fi
    if [ -z "$said" ]; then
      echo "install-deps: waiting up to ${lock_wait} s for another package manager:" \
           "$(grep -m1 'Could not get lock' "$err")" >&2
      said=yes
    fi
    sleep 1
  done
}

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
