#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds kelvara with KELVARA_ADAPTER=d2xx against the stand-in libftd2xx
# installed in a scratch prefix, and checks the link and the run without a device.
# usage: links_vendor_library.sh SOURCE_DIR SCRATCH_DIR STANDIN_LIB GENERATOR MAKE_PROGRAM CC CXX
set -u

if [ $# -ne 7 ]; then
    echo "usage: $0 SOURCE_DIR SCRATCH_DIR STANDIN_LIB GENERATOR MAKE_PROGRAM CC CXX" >&2
    exit 2
fi
src=$1 scratch=$2 standin=$3 generator=$4 make_program=$5 cc=$6 cxx=$7

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$scratch" || fail "cannot wipe $scratch"
mkdir -p "$scratch/prefix/lib" || fail "cannot make $scratch"
prefix=$scratch/prefix
nested=$scratch/build
lib=$prefix/lib/libftd2xx.so
cp "$standin" "$lib" || fail "cannot install the stand-in $standin as $lib"

echo "== configure"
cmake -S "$src" -B "$nested" -G "$generator" \
    -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DKELVARA_ADAPTER=d2xx -DFTD2XX_ROOT="$prefix" -DKELVARA_TESTS=OFF ||
    fail "configure with FTD2XX_ROOT=$prefix failed"
echo "== build"
cmake --build "$nested" --target kelvara -j2 || fail "build of kelvara failed"

exe=$nested/kelvara
[ -x "$exe" ] || fail "$exe was not built"

echo "== link"
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed"
grep -qx 'libftd2xx.so' <<<"$needed" || fail "kelvara does not need libftd2xx.so"

resolved=$(LD_LIBRARY_PATH=$prefix/lib ldd "$exe" | awk '$1 == "libftd2xx.so" { print $3 }')
echo "libftd2xx.so => $resolved"
if [ -z "$resolved" ] || [ "$(realpath "$resolved")" != "$(realpath "$lib")" ]; then
    fail "libftd2xx.so resolves to '$resolved', not to $lib"
fi

# Undefined FT_ symbols are what kelvara takes from the library: the eleven
# operations, none missing (linked in from elsewhere) and none more.
wanted="FT_Close FT_ListDevices FT_Open FT_Read FT_SetBaudRate FT_SetBreakOff FT_SetBreakOn
FT_SetDataCharacteristics FT_SetFlowControl FT_SetTimeouts FT_Write"
wanted=$(tr ' ' '\n' <<<"$wanted" | sort)
got=$(nm -D --undefined-only "$exe" | awk '{ print $NF }' | sed 's/@.*//' | grep '^FT_' | sort -u)
if [ "$got" != "$wanted" ]; then
    diff <(echo "$wanted") <(echo "$got") >&2
    fail "the FT_ symbols kelvara takes from libftd2xx are not the eleven operations"
fi
echo "FT_ symbols: $(tr '\n' ' ' <<<"$got")"

echo "== run"
out=$scratch/stdout
LD_LIBRARY_PATH=$prefix/lib "$exe" >"$out" </dev/null
rc=$?
expected=$(printf '\n*** ISO 9141-2 online dump tool ***\n   Use FT232R + K-LineInterface\n\nERROR: Not found FT232R USB UART device (code=2)\nx')
expected=${expected%x}
actual=$(cat "$out"; echo x)
actual=${actual%x}
if [ "$actual" != "$expected" ]; then
    diff <(printf '%s' "$expected") "$out" >&2
    fail "stdout of kelvara without a device is not the banner and the not-found line"
fi
[ "$rc" -eq 1 ] || fail "kelvara without a device exited $rc, not 1"
echo "exit status $rc, stdout as expected"
