#!/bin/sh
# SPDX-License-Identifier: MIT
# The CMake lists name their sources (no GLOB), so a source file that no
# list names is not built at all: a test or a benchmark that silently
# never runs. This checks that every .cpp of the code, the tests and the
# benchmarks is named (by its file name without .cpp) in a CMake file of
# its folder or of the folder above, and that every .cmake fragment is
# included.
#
#   check-sources-listed.sh SOURCE_ROOT
# Prints one line per file that nothing names and fails when there is any.
set -eu
cd "$1"

cmake_files_for() {
    dir=$1
    for d in "$dir" "$(dirname "$dir")"; do
        for f in "$d"/CMakeLists.txt "$d"/*.cmake; do
            [ -f "$f" ] && echo "$f"
        done
    done
}

bad=0
for file in $(find app framework toolkit tests bench -name '*.cpp' | sort); do
    stem=$(basename "$file" .cpp)
    # shellcheck disable=SC2046
    if ! grep -qw -- "$stem" $(cmake_files_for "$(dirname "$file")") /dev/null; then
        echo "$file: named in no CMake list of its folder"
        bad=1
    fi
done
for fragment in $(find tests bench -name '*.cmake' | sort); do
    name=$(basename "$fragment")
    if ! grep -q "include($name)" "$(dirname "$fragment")"/CMakeLists.txt 2>/dev/null; then
        echo "$fragment: included by no CMakeLists.txt"
        bad=1
    fi
done
[ "$bad" -eq 0 ] && echo "sources: every source and fragment is listed"
exit "$bad"
