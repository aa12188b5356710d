#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the module walls by the includes of the sources, quoted and <...>:
#   - the decoder (src/pid/) sees only itself;
#   - the K-line link (src/kline/) sees only itself and the adapter
#     declarations (src/adapter/adapter.h), never a backend;
#   - the flow (src/flow/) sees the link, the decoder and itself;
#   - the global face and each backend (src/face/, src/tty/, src/d2xx/) see
#     the adapter interface (src/adapter/) and themselves;
#   - nothing in src/ sees the virtual vehicle, the cable factory, the tools
#     or the tests;
#   - sim/ sees of the program only the adapter interface (src/adapter/), and
#     the shared command-line language (args/), which sees nothing else;
#   - kelvara-scan's PID definitions (scan/pid/) see only themselves, and its
#     session (scan/session/) only the adapter interface, never a backend;
#     its services (scan/service/) see the session, the PID definitions and
#     the adapter interface the session's header names, never a backend or
#     the command line; its command line (scan/cli/) joins them with the
#     cable factory.
# cable/ joins the backends and the vehicle, and sees neither the flow nor
# the tests. No file reaches into another directory by a relative path
# ("../"): a module is seen through its include directory or not at all.
# The build enforces the same walls with one include directory per module;
# this is the second check.
# usage: walls.sh SOURCE_DIR
set -u

if [ $# -ne 1 ] || [ ! -d "$1/src" ] || [ ! -d "$1/sim" ]; then
    echo "usage: $0 SOURCE_DIR (with src/ and sim/)" >&2
    exit 2
fi
root=$(realpath "$1")
failures=0

violation() {
    echo "walls: $1 includes $2: $3"
    failures=$((failures + 1))
}

# Every C/C++ source or header under a directory, as paths relative to root.
sources() {
    (cd "$root" && find "$1" -type f \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' \
        -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' -o -name '*.inc' \
        -o -name '*.inl' -o -name '*.ipp' \) | sort)
}

# The includes of a file, one a line, each as "q name" (quoted) or "a name"
# (angle brackets).
includes() {
    sed -n -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/q \1/p' \
        -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/a \1/p' "$root/$1"
}

# The directories a header of the project may be found in: every directory
# that holds sources.
mapfile -t project_dirs < <(cd "$root" && find src args sim cable cli scan tests fuzz bench -type f \
    \( -name '*.h' -o -name '*.hpp' \) -printf '%h\n' 2>/dev/null | sort -u)

# Where an include lands, relative to root: next to the including file first
# (quoted only), then in any directory of the project. Prints nothing when it
# is no file of the project.
resolve() {
    local dir target d
    dir=$(dirname "$root/$1")
    if [ "$2" = q ] && [ -f "$dir/$3" ]; then
        target=$(realpath "$dir/$3")
        echo "${target#"$root"/}"
        return
    fi
    for d in "${project_dirs[@]}"; do
        if [ -f "$root/$d/$3" ]; then
            target=$(realpath "$root/$d/$3")
            echo "${target#"$root"/}"
            return
        fi
    done
}

# The module a path belongs to: src/<module>, or its top directory.
module_of() {
    case $1 in
    src/*/*) local rest=${1#src/}; echo "src/${rest%%/*}" ;;
    scan/*/*) local rest=${1#scan/}; echo "scan/${rest%%/*}" ;;
    *) echo "${1%%/*}" ;;
    esac
}

# Whether module $1 may include a file of module $2.
allowed() {
    local from=$1 to=$2 file=$3
    [ "$from" = "$to" ] && return 0
    case $from in
    src/pid) return 1 ;;
    src/kline) [ "$file" = src/adapter/adapter.h ] ;;
    src/flow) [ "$to" = src/kline ] || [ "$to" = src/pid ] ;;
    src/adapter | src/face | src/tty | src/d2xx) [ "$to" = src/adapter ] ;;
    src/*) return 1 ;;
    args) return 1 ;;
    sim) [ "$to" = src/adapter ] || [ "$to" = args ] ;;
    cable) case $to in src/adapter | src/tty | src/d2xx | sim | args) return 0 ;; *) return 1 ;; esac ;;
    scan/pid) return 1 ;;
    scan/session) [ "$to" = src/adapter ] ;;
    scan/service) case $to in scan/session | scan/pid | src/adapter) return 0 ;; *) return 1 ;; esac ;;
    scan/*) [ "$to" != tests ] ;;
    *) return 0 ;;
    esac
}

checked=0
declare -A seen_modules
for dir in src args sim cable cli scan; do
    [ -d "$root/$dir" ] || continue
    while IFS= read -r file; do
        checked=$((checked + 1))
        from=$(module_of "$file")
        seen_modules[$from]=1
        while read -r kind inc; do
            case $inc in
            ../* | */../*)
                violation "$file" "\"$inc\"" "a relative path into another directory"
                continue
                ;;
            esac
            target=$(resolve "$file" "$kind" "$inc")
            if [ -z "$target" ]; then
                [ "$kind" = q ] &&
                    violation "$file" "\"$inc\"" "no file of the project; system headers take <...>"
                continue
            fi
            to=$(module_of "$target")
            allowed "$from" "$to" "$target" ||
                violation "$file" "$( [ "$kind" = q ] && echo "\"$inc\"" || echo "<$inc>")" \
                    "$from must not see $target"
        done < <(includes "$file")
    done < <(sources "$dir")
done

# A wall around no files proves nothing: the modules must be where we look.
for m in src/adapter src/pid src/kline src/flow src/face args sim cli scan/pid scan/session scan/service scan/cli; do
    [ -n "${seen_modules[$m]:-}" ] || { echo "walls: no sources of $m found"; failures=$((failures + 1)); }
done

if [ "$failures" -gt 0 ]; then
    echo "walls: $failures violation(s)"
    exit 1
fi
echo "walls: $checked files in src/, args/, sim/, cable/, cli/ and scan/ keep to their walls"
