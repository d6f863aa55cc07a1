#!/usr/bin/env bash
# sdcdump's command line: exit statuses, messages, output folders, several
# files, and that nothing half-written is left behind.
#   cli_test.sh SDCDUMP
set -u
sdcdump=$1
case "$sdcdump" in /*) ;; */*) sdcdump=$(cd "$(dirname "$sdcdump")" && pwd)/$(basename "$sdcdump") ;; esac
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch"; rm -rf "$scratch"' EXIT
failed=0

# expect STATUS DESCRIPTION -- command...
expect() {
  local want=$1 what=$2
  shift 3
  "$@" >"$scratch/out" 2>"$scratch/err"
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $what: exit $got, expected $want"; cat "$scratch/err"; failed=$((failed + 1))
  fi
}
# stderr must be one line naming the file
one_line() {
  local what=$1 file=$2
  if [ "$(wc -l <"$scratch/err")" != 1 ] || ! grep -q -- "$file" "$scratch/err"; then
    echo "FAIL $what: stderr is not one line naming $file:"; cat "$scratch/err"; failed=$((failed + 1))
  fi
}

cd "$here" || exit 2
expect 2 "no file" -- "$sdcdump"
expect 2 "unknown option" -- "$sdcdump" --frobnicate demo.sdc
expect 2 "unknown format" -- "$sdcdump" --format xml demo.sdc
expect 2 "option without value" -- "$sdcdump" demo.sdc --sheet
expect 2 "unknown character set" -- "$sdcdump" --encoding NO-SUCH-SET demo.sdc
expect 2 "multi-byte character set" -- "$sdcdump" --encoding UTF-16 demo.sdc
expect 2 "bad number" -- "$sdcdump" --stop-cells x demo.sdc
expect 0 "help" -- "$sdcdump" --help
grep -q "Exit status" "$scratch/out" || { echo "FAIL help lists no exit status"; failed=$((failed + 1)); }

expect 3 "missing file" -- "$sdcdump" "$scratch/none.sdc"
one_line "missing file" none.sdc
expect 4 "not compound" -- "$sdcdump" not-compound.sdc
one_line "not compound" not-compound.sdc
expect 4 "no information stream" -- "$sdcdump" no-info.sdc
expect 5 "no data" -- "$sdcdump" no-data.sdc
one_line "no data" no-data.sdc
expect 6 "protected" -- "$sdcdump" protected.sdc
one_line "protected" protected.sdc
expect 11 "no such sheet" -- "$sdcdump" --sheet 9 demo.sdc
expect 11 "no such sheet name" -- "$sdcdump" --sheet Nope demo.sdc
[ -s "$scratch/out" ] && { echo "FAIL a failed run wrote to standard output"; failed=$((failed + 1)); }

# A folder of sub-streams reads like the compound file.
expect 0 "folder form" -- "$sdcdump" demo.d
cmp -s "$scratch/out" expected/demo-csv.out || { echo "FAIL folder form differs"; failed=$((failed + 1)); }

# Every sheet into a folder, with safe names.
expect 0 "output folder" -- "$sdcdump" --output "$scratch/one" sheets.sdc
for f in "1-First.csv" "2-Third _q__x.csv" "3-Wide.csv"; do
  [ -f "$scratch/one/$f" ] || { echo "FAIL missing $f"; ls "$scratch/one"; failed=$((failed + 1)); }
done
[ -z "$(ls -A "$scratch/one" | grep -v '\.csv$')" ] || { echo "FAIL temporary files left"; failed=$((failed + 1)); }

# Several files: each gets its folder; one failing does not stop the others.
expect 1 "several files, one failing" -- "$sdcdump" --format json --output "$scratch/many" demo.sdc protected.sdc cells.sdc
for f in demo/demo.json cells/cells.json; do
  [ -s "$scratch/many/$f" ] || { echo "FAIL missing $f"; failed=$((failed + 1)); }
done
[ -e "$scratch/many/protected/protected.json" ] && { echo "FAIL a refused document left a file"; failed=$((failed + 1)); }
grep -q protected.sdc "$scratch/err" || { echo "FAIL the failure is not reported"; failed=$((failed + 1)); }

# An output folder that cannot be written: status 8, nothing left behind.
mkdir -p "$scratch/ro"
chmod a-w "$scratch/ro"
if [ "$(id -u)" != 0 ]; then
  expect 8 "unwritable folder" -- "$sdcdump" --format json --output "$scratch/ro" demo.sdc
  [ -z "$(ls -A "$scratch/ro")" ] || { echo "FAIL something was left in the unwritable folder"; failed=$((failed + 1)); }
fi
touch "$scratch/plain"
expect 8 "output under a file" -- "$sdcdump" --output "$scratch/plain/x" --format json demo.sdc
expect 8 "output is a file" -- "$sdcdump" --output "$scratch/plain" --format json demo.sdc

echo "sdcdump command line: $failed failed"
[ "$failed" = 0 ]
