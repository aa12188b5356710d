#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures with KELVARA_ADAPTER=d2xx and an FTD2XX_ROOT holding no library:
# the configure must fail and say how to point at the library.
# usage: missing_library.sh SOURCE_DIR SCRATCH_DIR GENERATOR MAKE_PROGRAM CC CXX
set -u

if [ $# -ne 6 ]; then
    echo "usage: $0 SOURCE_DIR SCRATCH_DIR GENERATOR MAKE_PROGRAM CC CXX" >&2
    exit 2
fi
src=$1 scratch=$2 generator=$3 make_program=$4 cc=$5 cxx=$6

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$scratch" || fail "cannot wipe $scratch"
mkdir -p "$scratch/empty" || fail "cannot make $scratch"

cmake -S "$src" -B "$scratch/build" -G "$generator" \
    -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DKELVARA_ADAPTER=d2xx -DFTD2XX_ROOT="$scratch/empty" -DKELVARA_TESTS=OFF \
    >"$scratch/configure.log" 2>&1
rc=$?
cat "$scratch/configure.log"

[ "$rc" -ne 0 ] || fail "configure succeeded with no libftd2xx under $scratch/empty"
# The error itself must name the option, not just any line of the log.
sed -n '/^CMake Error/,$p' "$scratch/configure.log" | grep -q 'FTD2XX_ROOT' ||
    fail "the configure error does not mention FTD2XX_ROOT"
echo "configure failed (status $rc) and its error mentions FTD2XX_ROOT"
