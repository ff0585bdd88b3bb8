#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI check of what users install: the Debian package builds from debian/
# with a computed Depends: and without a lintian error or warning (source
# and binary), builds again from its source package in another folder to
# the same bytes, the man page renders without warnings, the desktop
# entry and AppStream metainfo validate, the package installs, and under
# openbox its program opens a window that window managers can match
# (WM_CLASS, title), closes with status 0 on WM_DELETE_WINDOW and goes
# full screen without a frame; then the package is purged again. Needs
# root (dpkg -i); leaves nothing installed and removes its temporary
# files.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "check-package: $*"; }
fail() { echo "check-package: FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root to install the package (dpkg -i)"
scripts/install-deps.sh package

tmp=$(mktemp -d)
xvfb=
wm=
app=
installed=
cleanup() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  if [ -n "$installed" ]; then dpkg --purge ravelmon >/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# 1. The package, with Depends: computed from the binary; lintian finds
#    no error and no warning in the upload (the .changes: source package,
#    .deb and -dbgsym, .buildinfo; info tags are shown, not fatal).
make --no-print-directory package >"$tmp/package.log" 2>&1 || { tail -n 60 "$tmp/package.log"; fail "make package"; }
deb=$(ls build-pkg/ravelmon_*_*.deb)
changes=$(ls build-pkg/ravelmon_*_*.changes)
dsc=$(ls build-pkg/ravelmon_*.dsc)
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
say "built $deb, Depends: $depends"
case "$depends" in *libx11-6*) ;; *) fail "Depends: does not name libx11-6" ;; esac
grep -q '100% tests passed' "$tmp/package.log" || fail "dh_auto_test ran no tests or not all passed"
say "dh_auto_test: $(grep -m1 '100% tests passed' "$tmp/package.log")"
lintian --fail-on error,warning --display-info "$changes" 2>&1 | grep -v '^running with root privileges' \
  | tee "$tmp/lintian" || true
lintian --fail-on error,warning "$changes" >/dev/null 2>&1 || fail "lintian: errors or warnings above"
say "lintian: no error or warning in $changes"
dpkg-deb -c "$deb" >"$tmp/contents"
for f in ./usr/bin/ravelmon ./usr/share/man/man1/ravelmon.1.gz ./usr/share/applications/ravelmon.desktop \
         ./usr/share/icons/hicolor/scalable/apps/ravelmon.svg ./usr/share/icons/hicolor/48x48/apps/ravelmon.png \
         ./usr/share/metainfo/org.example.ravelmon.metainfo.xml \
         ./usr/share/doc/ravelmon/copyright ./usr/share/doc/ravelmon/changelog.gz \
         ./usr/share/ravelmon/ravelmon-slabinfo.conf; do
  grep -q " $f\$" "$tmp/contents" || fail "$deb lacks $f"
done

# 2. Reproducible: the source package, unpacked in a folder of another
#    name and depth and built there (as a distribution's builder would),
#    gives the same .deb bytes. SOURCE_DATE_EPOCH comes from
#    debian/changelog in both.
again=$tmp/another/build/folder
mkdir -p "$again"
dpkg-source --no-check -x "$dsc" "$again/ravelmon-$version" >/dev/null
(cd "$again/ravelmon-$version" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$tmp/again.log" 2>&1 \
  || { tail -n 60 "$tmp/again.log"; fail "dpkg-buildpackage from $dsc"; }
for built in "$deb" build-pkg/ravelmon-dbgsym_*_*.deb; do
  if ! cmp -s "$built" "$again/$(basename "$built")"; then
    mkdir -p "$tmp/a" "$tmp/b"
    dpkg-deb -R "$built" "$tmp/a"
    dpkg-deb -R "$again/$(basename "$built")" "$tmp/b"
    diff -r "$tmp/a" "$tmp/b" | head -n 20 || true
    fail "$(basename "$built") differs when built in $again"
  fi
done
say "reproducible: the same .deb bytes from $dsc built in $again"

# 3. Documentation, desktop entry and metainfo as the package has them.
dpkg-deb -x "$deb" "$tmp/root"
man_gz=$tmp/root/usr/share/man/man1/ravelmon.1.gz
zcat "$man_gz" | groff -ww -z -man 2>"$tmp/groff.err"
[ ! -s "$tmp/groff.err" ] || fail "groff warnings: $(cat "$tmp/groff.err")"
MANWIDTH=80 man --warnings -l "$man_gz" >/dev/null 2>"$tmp/man.err"
[ ! -s "$tmp/man.err" ] || fail "man warnings: $(cat "$tmp/man.err")"
desktop-file-validate "$tmp/root/usr/share/applications/ravelmon.desktop"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/org.example.ravelmon.metainfo.xml" >"$tmp/appstream" 2>&1 \
  || { cat "$tmp/appstream"; fail "appstreamcli validate"; }
say "man page, desktop entry and metainfo ok"

# 4. Install it (replacing a copy left installed by hand, if any).
dpkg -s ravelmon >/dev/null 2>&1 && say "replacing the installed ravelmon package; purged at the end"
installed=yes
dpkg -i "$deb" >/dev/null
[ -x /usr/bin/ravelmon ] || fail "/usr/bin/ravelmon missing after dpkg -i"
[ "$(/usr/bin/ravelmon --version)" = "ravelmon $version" ] || fail "installed --version"
[ "$(man -w ravelmon)" = /usr/share/man/man1/ravelmon.1.gz ] || fail "man -w ravelmon"
zcat /usr/share/man/man1/ravelmon.1.gz | grep -q "\"ravelmon $version\"" || fail "man page version"
desktop-file-validate /usr/share/applications/ravelmon.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.example.ravelmon.metainfo.xml >/dev/null \
  || fail "installed metainfo"

# 5. The installed program on a private Xvfb under a real window manager
#    (openbox): window class and title, a window-manager close, and a
#    full-screen window that the manager shows without its frame.
c++ -std=c++20 -O1 -o "$tmp/wm_delete" scripts/wm_delete.cpp -lX11
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$tmp/display")"
# Openbox announces itself (_NET_SUPPORTING_WM_CHECK) before it handles
# map requests, and drops a window mapped in between; its --startup
# command runs once it is ready.
openbox --startup "touch $tmp/wm-ready" >"$tmp/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 200); do [ -e "$tmp/wm-ready" ] && break; sleep 0.05; done
[ -e "$tmp/wm-ready" ] || fail "openbox did not start: $(cat "$tmp/openbox.log")"

# Starts the installed program (timeout ends one that ignores the close,
# so CI cannot hang) and sets `window` to its window.
start_app() {
  (cd "$tmp" && exec timeout 30 /usr/bin/ravelmon "$@" >"$tmp/out" 2>"$tmp/err") &
  app=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^ravelmon - panecraft$' | head -n1) || true
  [ -n "$window" ] || fail "no window of the installed program ($*)"
}
close_app() {
  "$tmp/wm_delete" "$1"
  status=0
  wait "$app" || status=$?
  app=
  [ "$status" -eq 0 ] || fail "closed with status $status; stderr: $(cat "$tmp/err")"
}

start_app
wm_class=$(xprop -id "$window" WM_CLASS)
title=$(xprop -id "$window" WM_NAME)
[ "$wm_class" = 'WM_CLASS(STRING) = "ravelmon", "Ravelmon"' ] || fail "WM_CLASS: $wm_class"
[ "$title" = 'WM_NAME(STRING) = "ravelmon - panecraft"' ] || fail "title: $title"
close_app "$window"
say "installed program under openbox: $wm_class, $title, closed with status 0"

start_app --fullscreen
geometry=
for _ in $(seq 200); do
  geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x","y" "w"x"h}')
  [ "$geometry" = "0,0 1280x1024" ] && break
  sleep 0.05
done
[ "$geometry" = "0,0 1280x1024" ] || fail "full-screen window at $geometry under openbox, want 0,0 1280x1024"
xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN || fail "openbox did not make it full screen"
close_app "$window"
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
wm=
say "full screen under openbox: $geometry without a frame"

# 6. Remove it again.
dpkg --purge ravelmon >/dev/null
installed=
[ ! -e /usr/bin/ravelmon ] || fail "/usr/bin/ravelmon left after purge"
! dpkg -s ravelmon >/dev/null 2>&1 || fail "package still known to dpkg after purge"
say "package removed; ok"
