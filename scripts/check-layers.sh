#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that every include of a project header points down the layers:
#   toolkit/render  <  toolkit/widgets  <  framework  <  app
# A source may include headers of its own layer and of the layers below;
# the widgets never reach up into the framework, the render core never
# into the widgets. The application's X-free core (the files given after
# the root, relative to app/) includes no header outside app/, so that it
# builds and is tested without the toolkit.
#
#   check-layers.sh SOURCE_ROOT [CORE_FILE ...]
# Prints one line per upward include and fails when there is any.
set -eu
root=$1
shift
cd "$root"

rank() {
    case $1 in
        toolkit/render/*) echo 0 ;;
        toolkit/widgets/*) echo 1 ;;
        framework/*) echo 2 ;;
        app/*) echo 3 ;;
        *) echo "" ;;
    esac
}

is_core() {
    for core in "$@"; do
        case $file in "app/$core"|"app/${core%.*}.h") return 0 ;; esac
    done
    return 1
}

bad=0
for file in $(find toolkit framework app -type f \( -name '*.cpp' -o -name '*.h' \) | sort); do
    own=$(rank "$file")
    # Quoted or angled includes of a project path; a bare name is a header
    # of the same folder and never crosses a layer, a ".." may.
    includes=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\([^">]*\)[">].*/\1/p' "$file")
    for inc in $includes; do
        case $inc in
            */../*|../*) echo "$file: relative include \"$inc\" (name the header from the source root)"
                         bad=1; continue ;;
        esac
        target=$(rank "$inc")
        [ -n "$target" ] || continue
        if [ "$target" -gt "$own" ]; then
            echo "$file: includes \"$inc\" from a layer above it"
            bad=1
        elif is_core "$@" && [ "$target" -ne 3 ]; then
            echo "$file: the X-free core includes \"$inc\""
            bad=1
        fi
    done
done
[ "$bad" -eq 0 ] && echo "layers: every include points down"
exit "$bad"
