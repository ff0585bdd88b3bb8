#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `make install` and `make uninstall`:
#   install.sh install BUILD_DIR RECORD    installs under $DESTDIR$PREFIX
#                                          (PREFIX default /usr/local)
#   install.sh uninstall RECORD            removes what that install put there
# The install is `cmake --install`; RECORD lists the files it writes and
# the folders it makes, so that the uninstall removes those files and
# then those folders that are left empty, and no folder that was there
# before (/usr/local/share/man, an icon theme's folders). The record is
# written before the files are, so an install that fails half way can
# still be undone; a second install adds to it.
set -euo pipefail

say() { echo "install: $*"; }
fail() { echo "install: $*" >&2; exit 1; }

install_tree() {
  local build=$1 record=$2 prefix=${PREFIX:-/usr/local} destdir=${DESTDIR:-}
  [ -f "$build/cmake_install.cmake" ] || fail "$build is not a configured build folder (make build)"
  case "$prefix" in /*) ;; *) fail "PREFIX must be an absolute path, not '$prefix'" ;; esac
  case "$destdir" in ''|/*) ;; *) destdir=$PWD/$destdir ;; esac
  destdir=${destdir%/}

  # What the install writes, from a trial install into a scratch folder.
  local stage
  stage=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$stage'" EXIT
  DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
  local entries=() path
  while IFS= read -r -d '' path; do
    entries+=("file $destdir${path#"$stage"}")
  done < <(find "$stage" -mindepth 1 ! -type d -print0)
  # The folders on the way that are not there yet, the prefix's own
  # included (a DESTDIR starts empty).
  while IFS= read -r -d '' path; do
    [ -d "$destdir${path#"$stage"}" ] || entries+=("dir $destdir${path#"$stage"}")
  done < <(find "$stage" -mindepth 1 -type d -print0)
  if [ -n "$destdir" ] && [ ! -d "$destdir" ]; then
    entries+=("dir $destdir")
  fi

  mkdir -p "$(dirname "$record")"
  { [ ! -f "$record" ] || cat "$record"; printf '%s\n' "${entries[@]}"; } | LC_ALL=C sort -u >"$record.new"
  mv "$record.new" "$record"
  DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
  say "installed under $destdir$prefix; make uninstall removes it (record: $record)"
}

uninstall_tree() {
  local record=$1 kind path files=0 dirs=0
  [ -f "$record" ] || fail "no record of an install at $record (make install writes it)"
  while IFS=' ' read -r kind path; do
    if [ "$kind" = file ] && { [ -e "$path" ] || [ -L "$path" ]; }; then
      rm -f "$path"
      files=$((files + 1))
    fi
  done <"$record"
  # Deepest first: in reverse order a folder comes before its parent.
  while IFS=' ' read -r kind path; do
    [ "$kind" = dir ] && [ -d "$path" ] || continue
    if rmdir "$path" 2>/dev/null; then
      dirs=$((dirs + 1))
    else
      say "left $path: it holds files the install did not put there"
    fi
  done < <(LC_ALL=C sort -r "$record")
  rm -f "$record"
  say "removed $files files and $dirs folders"
}

case "${1:-}" in
  install) [ $# -eq 3 ] || fail "usage: install.sh install BUILD_DIR RECORD"; install_tree "$2" "$3" ;;
  uninstall) [ $# -eq 2 ] || fail "usage: install.sh uninstall RECORD"; uninstall_tree "$2" ;;
  *) fail "usage: install.sh install BUILD_DIR RECORD | uninstall RECORD" ;;
esac
