#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the built test suite again as an ordinary user, as root cannot show
# that it passes for one:
#   test-as-user.sh [BUILD [CTEST_ARGS...]]     (as root; BUILD: build)
# The user is TEST_USER (default ravelmon-test), made a system user when
# missing. ctest runs as that user from a folder of its own, which names
# BUILD as its only subdirectory: the build tree is read, never written.
# Where the user cannot read the tree (a checkout in root's home), a copy
# of the sources is built by the user instead, which takes a full build.
set -euo pipefail
src=$(realpath "$(dirname "$0")/..")
build=$(realpath "${1:-$src/build}")
[ $# -gt 0 ] && shift
user=${TEST_USER:-ravelmon-test}
jobs=${TEST_JOBS:-$(n=$(nproc); [ "$n" -lt 8 ] && n=8; echo "$n")}

[ "$(id -u)" -eq 0 ] || { echo "test-as-user: run as root (as any other user, run ctest)" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "test-as-user: no tests in $build (make build-tests)" >&2; exit 2; }
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin "$user"
fi

run=$(mktemp -d /tmp/ravelmon-as-user.XXXXXX)
trap 'rm -rf "$run"' EXIT
chown "$user:" "$run"
# The user's own environment, not root's: a fresh HOME, no DISPLAY.
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i PATH="/usr/local/bin:/usr/bin:/bin" HOME="$run" ${LANG:+LANG="$LANG"} "$@"
}

if as_user test -r "$build/CTestTestfile.cmake" -a -x "$build/ravelmon" -a -r "$src/tests/data"; then
  printf 'subdirs("%s")\n' "$build" >"$run/CTestTestfile.cmake"
  tests=$run
else
  echo "test-as-user: $user cannot read $build; building a copy of the sources as $user"
  mkdir "$run/src"
  tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$run/src" -xf -
  chown -R "$user:" "$run/src"
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  as_user cmake -S "$run/src" -B "$run/src/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRAVELMON_TESTS=ON -DRAVELMON_BENCH=ON
  as_user cmake --build "$run/src/build" -j "$(nproc)"
  tests=$run/src/build
fi

echo "test-as-user: ctest as $user ($(as_user id))"
cd "$tests"
as_user ctest --output-on-failure -j "$jobs" --timeout 300 "$@"
