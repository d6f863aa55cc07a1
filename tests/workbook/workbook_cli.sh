#!/usr/bin/env bash
# The workbook formats through sdcdump's command line: a damaged document gives
# a whole workbook of what could be read (exit 7), a refused one no workbook at
# all (and one line on stderr), standard output gets the whole package, and
# nothing is left beside what was written.
#   workbook_cli.sh SDCDUMP EDGE_DOCUMENT
set -u
sdcdump=$1
edge=$2
case "$sdcdump" in /*) ;; */*) sdcdump=$(cd "$(dirname "$sdcdump")" && pwd)/$(basename "$sdcdump") ;; esac
here=$(cd "$(dirname "$0")/../golden" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

# A readable zip package with the entry a workbook must have.
package_ok() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    assert sys.argv[2] in z.namelist()
EOF
}
entry() { case $1 in ods) echo content.xml ;; xlsx) echo xl/workbook.xml ;; esac; }

# Damaged documents: the sheet stream of the demo cut at several points, and
# the golden documents that are refused. A cut document is damaged (exit 7,
# one line on stderr naming the file) and writes a whole workbook of what
# could be read, or nothing when no sheet could be read; a refused one fails
# (exit status not 0, one line on stderr naming the file, no file at all).
check_run() {  # check_run FMT DOC NAME MUST_FAIL
  local fmt=$1 doc=$2 name=$3 must=$4
  local out=$scratch/out-$name-$fmt
  "$sdcdump" --format "$fmt" --output "$out" "$doc" >"$scratch/stdout" 2>"$scratch/err"
  local status=$?
  local files
  files=$(ls -A "$out" 2>/dev/null)
  if [ $status = 7 ] && [ "$must" = 0 ]; then
    damaged=$((damaged + 1))
    [ "$(grep -c "^sdcdump: .*$name.*: the document is damaged: " "$scratch/err")" = 1 ] ||
      { fail "$name, $fmt: stderr has not one line naming the file and the damage:"; cat "$scratch/err"; }
    [ -z "$files" ] || { [ "$(echo "$files" | wc -w)" = 1 ] && package_ok "$out/$files" "$(entry "$fmt")"; } ||
      fail "$name, $fmt: damaged without one whole workbook or none ($files)"
  elif [ $status != 0 ]; then
    refused=$((refused + 1))
    [ -z "$files" ] || fail "$name, $fmt: exit $status but left $files"
    [ "$(wc -l <"$scratch/err")" = 1 ] && grep -q "$name" "$scratch/err" ||
      { fail "$name, $fmt: stderr is not one line naming the file:"; cat "$scratch/err"; }
  elif [ "$must" = 1 ]; then
    fail "$name, $fmt: a refused document was written"
  else
    [ "$(echo "$files" | wc -w)" = 1 ] && package_ok "$out/$files" "$(entry "$fmt")" ||
      fail "$name, $fmt: exit 0 without one whole workbook ($files)"
  fi
  # To standard output: nothing at all when the document fails.
  "$sdcdump" --format "$fmt" "$doc" >"$scratch/stdout" 2>/dev/null
  local rc=$?
  [ $rc != 0 ] && [ $rc != 7 ] && [ -s "$scratch/stdout" ] && fail "$name, $fmt: a failed run wrote to standard output"
}
refused=0
damaged=0
for fmt in ods xlsx; do
  for cut in 8 120 400; do
    cp -r "$here/demo.d" "$scratch/cut$cut.d" 2>/dev/null
    truncate -s "$cut" "$scratch/cut$cut.d/StarCalcDocument"
    check_run $fmt "$scratch/cut$cut.d" cut$cut 0
  done
  for name in protected not-compound; do
    check_run $fmt "$here/$name.sdc" $name 1
  done
  # Without its information stream a document is damaged: its cells are kept.
  check_run $fmt "$here/no-info.sdc" no-info 0
  # A document without cells is a workbook of its one empty sheet.
  check_run $fmt "$here/no-data.sdc" no-data 0
done
[ $refused -ge 4 ] || fail "only $refused runs refused: the refused cases test less than they should"
[ $damaged -ge 4 ] || fail "only $damaged runs damaged: the cut cases test less than they should"
# A damaged document's HTML page is written whole too, closed as a whole
# document's is.
"$sdcdump" --format html "$scratch/cut400.d" >"$scratch/cut.html" 2>/dev/null
status=$?
[ $status = 7 ] && [ "$(tail -n 1 "$scratch/cut.html")" = "</html>" ] ||
  fail "cut400, html: exit $status, the page not closed: $(tail -n 1 "$scratch/cut.html")"

# The whole package to standard output, when it is not a terminal.
for fmt in ods xlsx; do
  "$sdcdump" --format $fmt "$here/demo.sdc" >"$scratch/demo.$fmt" 2>"$scratch/err" || fail "$fmt to standard output"
  package_ok "$scratch/demo.$fmt" "$(entry $fmt)" || fail "$fmt to standard output is not a whole package"
done
# A disk that fills up (the file size limit: writes fail with EFBIG once the
# parts pass 50 KB): status 8, one line, nothing left in the folder.
for fmt in ods xlsx; do
  out=$scratch/full-$fmt
  mkdir -p "$out"
  (trap '' XFSZ; ulimit -f 50; "$sdcdump" --format $fmt --output "$out" "$edge") >/dev/null 2>"$scratch/err"
  status=$?
  grep -v ' is named ' "$scratch/err" >"$scratch/err1"
  [ $status = 8 ] || fail "full disk, $fmt: exit $status, expected 8"
  [ "$(wc -l <"$scratch/err1")" = 1 ] || { fail "full disk, $fmt: not one line on stderr:"; cat "$scratch/err1"; }
  [ -z "$(ls -A "$out")" ] || fail "full disk, $fmt: left $(ls -A "$out")"
done

# A sheet template of names alone, over two sheets whose names are one file
# name once made safe: the document fails (8) rather than the second sheet
# overwriting the first, and nothing is written.
mkdir -p "$scratch/tpl"
(cd "$scratch/tpl" && "$sdcdump" -S '%s.csv' "$edge") >/dev/null 2>"$scratch/err"
status=$?
[ $status = 8 ] || fail "colliding sheet file names: exit $status, expected 8"
grep -q "same file" "$scratch/err" || { fail "colliding sheet file names: no line says so"; cat "$scratch/err"; }
[ -z "$(ls -A "$scratch/tpl")" ] || fail "colliding sheet file names: left $(ls -A "$scratch/tpl")"

# Several packages into one stream: a usage error, nothing written.
"$sdcdump" --format xlsx "$here/demo.sdc" "$here/cells.sdc" >"$scratch/two" 2>/dev/null
[ $? = 2 ] && [ ! -s "$scratch/two" ] || fail "two workbooks to standard output were not refused"
[ -z "$(ls -A "$here" | grep '^\.sdcpart')" ] || fail "temporary parts left in the document's folder"

echo "workbook command line: $failed failed"
[ "$failed" = 0 ]
