#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks of the files that are installed beside the program.
#   check.sh man|metainfo|desktop|tmpfiles PACKAGING_DIR
# Exit 77 (skipped) when the checking tool is missing.
set -euo pipefail
what=$1
dir=$2
need() { command -v "$1" >/dev/null || { echo "skipped: $1 not installed"; exit 77; }; }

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
  *) echo "unknown check $what" >&2; exit 2 ;;
esac
