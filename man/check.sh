#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders each page as man shows it on a terminal and fails on any troff or
# macro warning, which man only prints.
# usage: check.sh MAN PAGE...
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 MAN PAGE..." >&2
    exit 2
fi
man=$1
shift

status=0
for page in "$@"; do
    if [ ! -r "$page" ]; then
        echo "FAIL: cannot read $page" >&2
        status=1
        continue
    fi
    warnings=$(MANWIDTH=80 "$man" --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf 'FAIL: %s renders with warnings:\n%s\n' "$page" "$warnings" >&2
        status=1
    else
        echo "ok: $page"
    fi
done
exit $status
