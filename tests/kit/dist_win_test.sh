#!/usr/bin/env bash
# The Windows kit as a user meets it: the zip of scripts/dist-win unpacked into
# a fresh folder, the example host built with mingw against the unpacked
# headers and import libraries only, and run under wine, beside the unpacked
# DLLs, on the golden documents and the StarOffice sample; its cells must be
# those of sdcdump's JSON of the same documents (tests/golden/expected). The
# zip's own sdchost.exe runs too, and the Microsoft-style import libraries
# name every export and link a host with lld-link.
#
#   dist_win_test.sh ZIP SOURCE_DIR MINGW_GCC WINE_RUN
set -euo pipefail
zip=$1 src=$2 cc=$3 wine_run=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/sdc-win.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "dist_win_test: $*" >&2; exit 1; }

unzip -q "$zip" -d "$work/unpacked"
kit=$(ls -d "$work"/unpacked/sdcfilter-*-win32)
for f in bin/sdcfilter.dll bin/sdcplatform.dll bin/sdchost.exe lib/libsdcfilter.dll.a \
         lib/libsdcplatform.dll.a lib/sdcfilter.lib lib/sdcplatform.lib lib/sdcfilter.def \
         include/sdcfilter/sdcfilter.h include/sdcfilter/sdcfilter_options.h \
         share/doc/sdcfilter/hosting.md share/doc/sdcfilter/examples/host.c; do
  [[ -s $kit/$f ]] || fail "the zip lacks $f"
done
# Every name of the .def file has its import in the .lib (as _Name for cdecl).
# (The symbols taken whole first: with pipefail, grep -q leaving at its first
# match can end nm with SIGPIPE and fail the pipeline.)
nm=$(command -v llvm-nm-14 || command -v llvm-nm)
symbols=$("$nm" "$kit/lib/sdcfilter.lib" 2>/dev/null)
while read -r name; do
  grep -q " __imp__${name}\$" <<<"$symbols" || fail "sdcfilter.lib lacks $name"
done < <(sed -n 's/^    \([A-Za-z]*\).*/\1/p' "$kit/lib/sdcfilter.def")

# The .lib files serve a Microsoft-style linker: a host object compiled for
# the MSVC ABI and linked by lld-link against them alone runs under wine and
# reaches both DLLs (no C run-time: its entry point is its own).
run=$work/run
mkdir "$run"
cp "$kit"/bin/*.dll "$run/"
cat >"$work/mslink.c" <<'C'
#include <sdcfilter/sdcfilter.h>
#include <sdcfilter/sdcfilter_options.h>
static SdcRoutine table[SDC_ROUTINE_TABLE_SLOTS];
int __cdecl start(void)
{
    VwGetRtns(table, SDC_ROUTINE_TABLE_SLOTS);
    UTSetGlobalOption(SDC_OPTION_BUFFER_KB, 8);
    return table[0] != 0 && table[14] != 0 && table[15] == 0 ? 0 : 1;
}
C
clang-14 --target=i686-pc-windows-msvc -I"$kit/include" -c "$work/mslink.c" -o "$work/mslink.obj" &&
  lld-link-14 /entry:start /nodefaultlib /subsystem:console /out:"$run/mslink.exe" "$work/mslink.obj"     "$kit/lib/sdcfilter.lib" "$kit/lib/sdcplatform.lib" >"$work/mslink.log" 2>&1 ||
  { cat "$work/mslink.log"; fail "a host does not link against the .lib files with lld-link"; }
"$wine_run" "$run/mslink.exe" || fail "the host linked through the .lib files fails under wine"

# Built from the unpacked files only; run where the DLLs are.
"$cc" -std=c99 -Wall -Wextra -Werror -o "$run/host.exe" "$kit/share/doc/sdcfilter/examples/host.c" \
  -I"$kit/include" -L"$kit/lib" -lsdcfilter -lsdcplatform -lole32 -static-libgcc ||
  fail "the example does not build against the unpacked kit"

golden=$src/tests/golden
while read -r doc want; do
  for host in "$run/host.exe" "$kit/bin/sdchost.exe"; do
    "$wine_run" "$host" "$doc" >"$work/got.txt" || fail "$(basename "$host") fails on $doc under wine"
    /usr/bin/python3 "$src/tests/kit/host_matches.py" "$work/got.txt" "$golden/expected/$want" ||
      fail "$(basename "$host") differs from sdcdump on $doc"
  done
done <<CASES
$golden/demo.sdc demo-json.out
$golden/cells.sdc cells-json.out
$golden/sheets.sdc sheets-json.out
$golden/properties.sdc properties-json.out
$src/tests/data/testStarOffice-5.2-calc.sdc sample-json.out
CASES
set +e
"$wine_run" "$run/host.exe" "$golden/protected.sdc" >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
[[ $status == 6 && ! -s $work/out.txt ]] || fail "protected.sdc: status $status, want 6 (sdcdump's)"
echo "dist_win_test: the unpacked kit builds the example; under wine it matches sdcdump on 5 documents"
