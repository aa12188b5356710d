#!/usr/bin/env bash
# Checks the module walls by the quoted includes of the sources:
#   - the decoder (src/pid*) sees neither the K-line module nor the adapter;
#   - the K-line module (src/kline*) sees only itself and the adapter;
#   - nothing in src/ sees the virtual vehicle in sim/;
#   - sim/ sees of the program only the adapter declarations.
# cli/ joins the program and the vehicle and is not checked. System includes
# (<...>) are free; a quoted include must name a file of the project.
# usage: walls.sh SOURCE_DIR
set -u

if [ $# -ne 1 ] || [ ! -d "$1/src" ] || [ ! -d "$1/sim" ]; then
    echo "usage: $0 SOURCE_DIR (with src/ and sim/)" >&2
    exit 2
fi
root=$(realpath "$1")
failures=0

violation() {
    echo "walls: $1 includes \"$2\": $3"
    failures=$((failures + 1))
}

# Every C/C++ source or header under a directory, as paths relative to root.
sources() {
    (cd "$root" && find "$1" -type f \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' \
        -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' -o -name '*.inc' \
        -o -name '*.inl' -o -name '*.ipp' \) | sort)
}

# The quoted includes of a file, one a line.
includes() {
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$root/$1"
}

# Where a quoted include of a file lands, relative to root, the way the build
# finds it: next to the including file first, then in src/, then in sim/.
# Prints nothing when it is no file of the project.
resolve() {
    local dir target
    dir=$(dirname "$root/$1")
    for target in "$dir/$2" "$root/src/$2" "$root/sim/$2"; do
        if [ -f "$target" ]; then
            target=$(realpath "$target")
            echo "${target#"$root"/}"
            return
        fi
    done
}

is_decoder() { [[ $(basename "$1") =~ ^pid(_[^/]*)?\.[a-z]+$ ]]; }
is_kline() { [[ $(basename "$1") =~ ^kline(_[^/]*)?\.[a-z]+$ ]]; }

checked=0
decoder=0
kline=0
for dir in src sim; do
    while IFS= read -r file; do
        checked=$((checked + 1))
        is_decoder "$file" && [ "$dir" = src ] && decoder=$((decoder + 1))
        is_kline "$file" && [ "$dir" = src ] && kline=$((kline + 1))
        while IFS= read -r inc; do
            target=$(resolve "$file" "$inc")
            if [ -z "$target" ]; then
                violation "$file" "$inc" "no file of the project; system headers take <...>"
                continue
            fi
            if [ "$dir" = src ]; then
                case $target in
                sim/*) violation "$file" "$inc" "src/ must not see the virtual vehicle ($target)" ;;
                esac
                if is_decoder "$file"; then
                    case $target in
                    src/kline*.h | src/adapter*.h)
                        violation "$file" "$inc" "the decoder must not see $target" ;;
                    esac
                fi
                if is_kline "$file"; then
                    case $target in
                    src/adapter.h | src/kline.h | src/kline_*.h) ;;
                    *) violation "$file" "$inc" "the K-line module sees only adapter.h and itself, not $target" ;;
                    esac
                fi
            else
                case $target in
                src/adapter.h | sim/*) ;;
                *) violation "$file" "$inc" "sim/ sees of the program only adapter.h, not $target" ;;
                esac
            fi
        done < <(includes "$file")
    done < <(sources "$dir")
done

# A wall around no files proves nothing: the modules must be where we look.
[ "$decoder" -gt 0 ] || { echo "walls: no decoder sources (src/pid*) found"; failures=$((failures + 1)); }
[ "$kline" -gt 0 ] || { echo "walls: no K-line sources (src/kline*) found"; failures=$((failures + 1)); }

if [ "$failures" -gt 0 ]; then
    echo "walls: $failures violation(s)"
    exit 1
fi
echo "walls: $checked files in src/ and sim/ keep to their walls"
