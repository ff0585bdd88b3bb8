#!/usr/bin/env bash
# CI check of what users install: the man page renders without warnings,
# the desktop entry validates, the Debian package builds with a computed
# Depends:, installs, its program opens a window that window managers can
# match (WM_CLASS, title) and closes with status 0 on WM_DELETE_WINDOW;
# then the package is purged again. Needs root (dpkg -i); leaves nothing
# installed and removes its temporary files.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "check-package: $*"; }
fail() { echo "check-package: FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root to install the package (dpkg -i)"
scripts/install-deps.sh package

tmp=$(mktemp -d)
xvfb=
app=
installed=
cleanup() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  if [ -n "$installed" ]; then dpkg --purge ravelmon >/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# 1. Documentation and desktop entry, from the tree.
groff -ww -z -man packaging/ravelmon.1 2>"$tmp/groff.err"
[ ! -s "$tmp/groff.err" ] || fail "groff warnings: $(cat "$tmp/groff.err")"
MANWIDTH=80 man --warnings -l packaging/ravelmon.1 >/dev/null 2>"$tmp/man.err"
[ ! -s "$tmp/man.err" ] || fail "man warnings: $(cat "$tmp/man.err")"
desktop-file-validate packaging/ravelmon.desktop
say "man page and desktop entry ok"

# 2. The package, with Depends: computed from the binary.
make --no-print-directory package >"$tmp/package.log" 2>&1 || { cat "$tmp/package.log"; fail "make package"; }
deb=$(ls build-pkg/ravelmon_*_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
say "built $deb, Depends: $depends"
case "$depends" in *libx11-6*) ;; *) fail "Depends: does not name libx11-6" ;; esac
dpkg-deb -c "$deb" >"$tmp/contents"
for f in ./usr/bin/ravelmon ./usr/share/man/man1/ravelmon.1.gz ./usr/share/applications/ravelmon.desktop \
         ./usr/share/icons/hicolor/scalable/apps/ravelmon.svg ./usr/share/icons/hicolor/48x48/apps/ravelmon.png \
         ./usr/share/doc/ravelmon/examples/ravelmon-slabinfo.conf; do
  grep -q " $f\$" "$tmp/contents" || fail "$deb lacks $f"
done

# 3. Install it (replacing a copy left installed by hand, if any).
dpkg -s ravelmon >/dev/null 2>&1 && say "replacing the installed ravelmon package; purged at the end"
installed=yes
dpkg -i "$deb" >/dev/null
[ -x /usr/bin/ravelmon ] || fail "/usr/bin/ravelmon missing after dpkg -i"
[ "$(/usr/bin/ravelmon --version)" = "ravelmon 1.0.0" ] || fail "installed --version"
[ "$(man -w ravelmon)" = /usr/share/man/man1/ravelmon.1.gz ] || fail "man -w ravelmon"
desktop-file-validate /usr/share/applications/ravelmon.desktop

# 4. The installed program on a private Xvfb: window class and title,
#    then a window-manager close.
c++ -std=c++20 -O1 -o "$tmp/wm_delete" scripts/wm_delete.cpp -lX11
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$tmp/display")"

# timeout ends a program that ignores the close, so CI cannot hang.
(cd "$tmp" && exec timeout 30 /usr/bin/ravelmon >"$tmp/out" 2>"$tmp/err") &
app=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^ravelmon - panecraft$' | head -n1) \
  || fail "no window of the installed program"
wm_class=$(xprop -id "$window" WM_CLASS)
title=$(xprop -id "$window" WM_NAME)
[ "$wm_class" = 'WM_CLASS(STRING) = "ravelmon", "Ravelmon"' ] || fail "WM_CLASS: $wm_class"
[ "$title" = 'WM_NAME(STRING) = "ravelmon - panecraft"' ] || fail "title: $title"
"$tmp/wm_delete" "$window"
status=0
wait "$app" || status=$?
app=
[ "$status" -eq 0 ] || fail "closed with status $status; stderr: $(cat "$tmp/err")"
say "installed program: $wm_class, $title, closed with status 0"

# 5. Remove it again.
dpkg --purge ravelmon >/dev/null
installed=
[ ! -e /usr/bin/ravelmon ] || fail "/usr/bin/ravelmon left after purge"
! dpkg -s ravelmon >/dev/null 2>&1 || fail "package still known to dpkg after purge"
say "package removed; ok"
