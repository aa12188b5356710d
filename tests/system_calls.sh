#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that no binary defines the C library's usleep or ioctl in place of
# the system's, except the ones that spy on system calls on purpose (and
# those must: else this check could not see a definition at all).
# usage: system_calls.sh BINARY... --spies BINARY...
set -u

# Strong definitions only: the sanitizers' runtimes intercept ioctl with a
# weak one that passes each call on to the C library.
replaced() {
    nm --defined-only "$1" | awk '$2 ~ /^[Tt]$/ && ($3 == "usleep" || $3 == "ioctl") { print $3 }'
}

failures=0
mode=clean
for arg in "$@"; do
    if [ "$arg" = --spies ]; then
        mode=spy
        continue
    fi
    [ -f "$arg" ] || { echo "system_calls: no binary $arg"; failures=$((failures + 1)); continue; }
    got=$(replaced "$arg" | sort -u | tr '\n' ' ')
    if [ "$mode" = clean ] && [ -n "$got" ]; then
        echo "system_calls: $(basename "$arg") defines $got"
        failures=$((failures + 1))
    elif [ "$mode" = spy ] && [ -z "$got" ]; then
        echo "system_calls: $(basename "$arg") spies on ioctl but no definition is seen"
        failures=$((failures + 1))
    else
        echo "system_calls: $(basename "$arg"): ${got:-none}"
    fi
done
[ "$failures" -eq 0 ]
