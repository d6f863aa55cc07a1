#!/usr/bin/env bash
# Compares the names that a built filter library exports with the list of
# entry points a host may look up, exactly: a missing name and an extra name
# both fail, and the difference is printed. Nothing is filtered out.
#
#   check_exports.sh elf NM      libsdcfilter.so EXPECTED_LIST
#   check_exports.sh pe  OBJDUMP sdcfilter.dll   EXPECTED_LIST
#
# elf: every dynamic symbol that the library defines (nm -D --defined-only),
#      of any kind, with a version suffix kept as part of the name.
# pe:  the names of the DLL's export name table (objdump -p); in addition the
#      export address table must hold no more entries than there are names, so
#      that no routine is exported by ordinal only.
set -euo pipefail

if [[ $# -ne 4 ]]; then
  echo "usage: $0 elf|pe TOOL LIBRARY EXPECTED_LIST" >&2
  exit 2
fi
mode=$1 tool=$2 lib=$3 expected_list=$4

[[ -f $lib ]] || { echo "FAIL: $lib does not exist" >&2; exit 1; }
[[ -f $expected_list ]] || { echo "FAIL: $expected_list does not exist" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

grep -v '^[[:space:]]*\(#\|$\)' "$expected_list" | LC_ALL=C sort >"$tmp/expected"

case $mode in
  elf)
    # "ADDRESS TYPE NAME"; undefined symbols are already left out. A symbol
    # without an address column (absolute, weak without value) still counts.
    "$tool" -D --defined-only "$lib" >"$tmp/raw"
    awk 'NF >= 2 { print $NF }' "$tmp/raw" | LC_ALL=C sort >"$tmp/actual"
    ;;
  pe)
    "$tool" -p "$lib" >"$tmp/raw"
    # The name table: "[Ordinal/Name Pointer] Table" then "\t[   n] Name"
    # lines up to the next blank line.
    awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
         on && /^[[:space:]]*$/ { on = 0 }
         on && /^[[:space:]]*\[/ { print $NF }' "$tmp/raw" | LC_ALL=C sort >"$tmp/actual"
    eat=$(awk '/^[[:space:]]*Export Address Table[[:space:]]+[0-9a-fA-F]+$/ { print $NF; exit }' "$tmp/raw")
    if [[ -z $eat ]]; then
      if [[ -s $tmp/actual ]]; then
        echo "FAIL: no export address table count found in '$tool -p $lib'" >&2
        exit 1
      fi
      eat=0
    fi
    names=$(wc -l <"$tmp/actual")
    if (( 16#$eat != names )); then
      echo "FAIL: $lib has $((16#$eat)) export address entries but $names names" \
           "(exports by ordinal only, or the table could not be read)" >&2
      exit 1
    fi
    ;;
  *)
    echo "unknown mode '$mode' (elf or pe)" >&2
    exit 2
    ;;
esac

dups=$(uniq -d "$tmp/actual")
missing=$(LC_ALL=C comm -23 "$tmp/expected" "$tmp/actual")
extra=$(LC_ALL=C comm -13 "$tmp/expected" <(uniq "$tmp/actual"))

status=0
if [[ -n $missing ]]; then
  echo "FAIL: names not exported by $lib:"; sed 's/^/  - /' <<<"$missing"; status=1
fi
if [[ -n $extra ]]; then
  echo "FAIL: names exported by $lib that hosts must not see:"; sed 's/^/  + /' <<<"$extra"; status=1
fi
if [[ -n $dups ]]; then
  echo "FAIL: names exported more than once by $lib:"; sed 's/^/  * /' <<<"$dups"; status=1
fi
if (( status == 0 )); then
  echo "OK: $lib exports exactly the $(wc -l <"$tmp/expected") expected names"
fi
exit $status
