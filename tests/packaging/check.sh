#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks of the files that are installed beside the program, of the
# install itself and of the set-up script.
#   check.sh man|metainfo|desktop|tmpfiles PACKAGING_DIR
#   check.sh icons|deps-lock SOURCE_DIR
#   check.sh install BUILD_DIR
# Exit 77 (skipped) when the checking tool is missing.
set -euo pipefail
what=$1
dir=$2
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
need() { command -v "$1" >/dev/null || { echo "skipped: $1 not installed"; exit 77; }; }
scratch() {
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
}

case "$what" in
  man)
    # Any warning at all fails: groff reports them on standard error
    # but still exits 0.
    need groff
    err=$(groff -ww -z -man "$dir/ravelmon.1" 2>&1)
    [ -z "$err" ] || { echo "$err"; exit 1; }
    # Dated as the release is (the newest release of the metainfo).
    page=$(sed -n 's/^\.TH [^"]*"\([0-9-]*\)".*/\1/p' "$dir/ravelmon.1")
    release=$(sed -n 's/.*<release [^>]*date="\([0-9-]*\)".*/\1/p' \
      "$dir/org.example.ravelmon.metainfo.xml" | head -n 1)
    [ -n "$page" ] && [ "$page" = "$release" ] ||
      { echo "man page dated '$page', release dated '$release'"; exit 1; }
    ;;
  metainfo)
    # Warnings fail as errors do; --no-net: nothing is fetched.
    need appstreamcli
    appstreamcli validate --no-net "$dir/org.example.ravelmon.metainfo.xml"
    ;;
  desktop)
    need desktop-file-validate
    desktop-file-validate "$dir/ravelmon.desktop"
    grep -qx 'StartupWMClass=Ravelmon' "$dir/ravelmon.desktop"
    ;;
  tmpfiles)
    # Apply the snippet to a scratch root whose /proc/slabinfo is a plain
    # root-only file and whose group database has the group: the result
    # must be mode 0440 with that group, owner unchanged. An ordinary user
    # applies it as root of a user namespace of its own, where its own
    # group is the only one to give: there the group database names that
    # one, and the check is of the mode and of the names resolving.
    need systemd-tmpfiles
    as=()
    gid=4242 shown_gid=4242
    if [ "$(id -u)" -ne 0 ]; then
      unshare --user --map-root-user true ||
        { echo "skipped: needs root or a user namespace of its own (unshare --user)"; exit 77; }
      as=(unshare --user --map-root-user)
      gid=0 shown_gid=$(id -g)
    fi
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    mkdir -p "$root/proc" "$root/etc"
    echo 'slabinfo - version: 2.1' >"$root/proc/slabinfo"
    chmod 0400 "$root/proc/slabinfo"
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
    printf 'root:x:0:\nslabinfo:x:%s:\n' "$gid" >"$root/etc/group"
    "${as[@]}" systemd-tmpfiles --root="$root" --create "$dir/ravelmon-slabinfo.conf"
    want="440 $(id -u) $shown_gid"
    got=$(stat -c '%a %u %g' "$root/proc/slabinfo")
    [ "$got" = "$want" ] || { echo "mode, owner, group: $got (want $want)"; exit 1; }
    ;;
  icons)
    # The bitmaps and the window icon kept in the tree are what
    # scripts/make-icons.sh makes of the SVG now: the same sizes, and the
    # same pixels (compared as decoded by net_wm_icon.py, so that another
    # zlib's compression does not count).
    need rsvg-convert
    need python3
    scratch
    "$scripts/make-icons.sh" "$tmp/fresh"
    stale=
    [ "$(cd "$dir/packaging/icons" && find . -type f | sort)" = "$(cd "$tmp/fresh/packaging/icons" && find . -type f | sort)" ] \
      || { echo "packaging/icons holds other sizes than make-icons.sh makes"; stale=yes; }
    for png in "$tmp"/fresh/packaging/icons/*/ravelmon.png; do
      rel=${png#"$tmp/fresh/"}
      [ -f "$dir/$rel" ] || continue
      python3 "$scripts/net_wm_icon.py" "$tmp/tree.cpp" pixels "$dir/$rel"
      python3 "$scripts/net_wm_icon.py" "$tmp/fresh.cpp" pixels "$png"
      cmp -s "$tmp/tree.cpp" "$tmp/fresh.cpp" || { echo "$rel: not the pixels of packaging/ravelmon.svg"; stale=yes; }
    done
    cmp -s "$dir/app/ravelmon_icon.cpp" "$tmp/fresh/app/ravelmon_icon.cpp" \
      || { echo "app/ravelmon_icon.cpp: not the window icon of packaging/ravelmon.svg"; stale=yes; }
    [ -z "$stale" ] || { echo "run scripts/make-icons.sh and commit what it writes"; exit 1; }
    ;;
  install)
    # make install and make uninstall (scripts/install.sh) into a scratch
    # DESTDIR, once into one that has the folders a system already has
    # (another program's file in the icon theme, an empty man1), once
    # into one that does not exist yet: the files are there after the
    # install, and after the uninstall the tree is as it was, the
    # folders that were there before included.
    # cmake --install writes its manifest into the build folder.
    [ -w "$dir" ] || { echo "skipped: the build folder $dir is not writable here"; exit 77; }
    scratch
    for case in existing fresh; do
      dest=$tmp/$case
      if [ "$case" = existing ]; then
        mkdir -p "$dest/usr/local/share/man/man1" "$dest/usr/local/share/icons/hicolor/48x48/apps"
        touch "$dest/usr/local/share/icons/hicolor/48x48/apps/other.png"
      fi
      before=$(cd "$tmp" && find . | sort)
      DESTDIR=$dest PREFIX=/usr/local "$scripts/install.sh" install "$dir" "$tmp/record-$case" >/dev/null
      for f in bin/ravelmon share/man/man1/ravelmon.1.gz share/applications/ravelmon.desktop \
               share/icons/hicolor/scalable/apps/ravelmon.svg share/icons/hicolor/48x48/apps/ravelmon.png \
               share/metainfo/org.example.ravelmon.metainfo.xml share/doc/ravelmon/copyright \
               share/doc/ravelmon/changelog.gz share/ravelmon/ravelmon-slabinfo.conf; do
        [ -f "$dest/usr/local/$f" ] || { echo "$case: install did not put $f in place"; exit 1; }
      done
      [ -x "$dest/usr/local/bin/ravelmon" ] || { echo "$case: bin/ravelmon is not executable"; exit 1; }
      "$scripts/install.sh" uninstall "$tmp/record-$case" >/dev/null
      after=$(cd "$tmp" && find . | sort)
      [ "$after" = "$before" ] || { echo "$case: after uninstall:"; diff <(echo "$before") <(echo "$after") || true; exit 1; }
    done
    ;;
  deps-lock)
    # install-deps.sh against a stand-in apt-get that fails as apt does
    # while another apt or dpkg holds the lock: it waits while the lock
    # is held, gives up after INSTALL_DEPS_LOCK_WAIT seconds, and stops
    # at once on any other failure.
    scratch
    mkdir "$tmp/bin"
    printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"    # nothing is installed
    printf '#!/bin/sh\necho 0\n' >"$tmp/bin/id"            # as root
    cat >"$tmp/bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$STUB_DIR/calls"
if [ "$(wc -l <"$STUB_DIR/calls")" -le "$LOCKED_CALLS" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
[ -z "$OTHER_ERROR" ] || { echo "E: Unable to locate package libx11-dev" >&2; exit 100; }
exit 0
STUB
    chmod +x "$tmp/bin"/*
    # case | calls that find the lock held | another error | wait limit |
    # status | what stderr says | the apt-get calls (a regular expression)
    while IFS='|' read -r name locked other wait want_status want_err want_calls; do
      rm -f "$tmp/calls"
      status=0
      STUB_DIR=$tmp LOCKED_CALLS=$locked OTHER_ERROR=$other INSTALL_DEPS_LOCK_WAIT=$wait PATH="$tmp/bin:$PATH" \
        "$scripts/install-deps.sh" build >/dev/null 2>"$tmp/err" || status=$?
      calls=$(cut -d' ' -f1 "$tmp/calls" | tr '\n' ' ')
      [ "$status" = "$want_status" ] || { echo "$name: status $status, want $want_status"; cat "$tmp/err"; exit 1; }
      grep -q -- "$want_err" "$tmp/err" || { echo "$name: stderr lacks '$want_err':"; cat "$tmp/err"; exit 1; }
      grep -Eqx -- "$want_calls" <<<"$calls" || { echo "$name: apt-get calls '$calls', want /$want_calls/"; exit 1; }
      waits=$(grep -c 'waiting' "$tmp/err" || true)
      [ "$waits" -le 1 ] || { echo "$name: said it was waiting $waits times"; exit 1; }
    done <<'CASES'
freed after two tries|2||60|0|waiting up to 60 s for another package manager: E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242|update update update install 
held too long|1000||1|1|still held after 1 s|(update )+
another failure|0|yes|60|1|Unable to locate package|update 
CASES
    if grep -q waiting "$tmp/err"; then echo "another failure: waited for no lock"; exit 1; fi
    ;;
  *) echo "unknown check $what" >&2; exit 2 ;;
esac
