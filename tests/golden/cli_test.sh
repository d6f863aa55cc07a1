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
expect 7 "no information stream" -- "$sdcdump" no-info.sdc
one_line "no information stream" no-info.sdc
# A document without cells converts: an empty CSV for its one sheet, and one
# note (which --quiet silences).
expect 0 "no data" -- "$sdcdump" no-data.sdc
one_line "no data" no-data.sdc
has "$scratch/err" "holds no cells" "no note that the document holds no cells"
[ -s "$scratch/out" ] && { echo "FAIL an empty sheet wrote CSV records"; failed=$((failed + 1)); }
expect 0 "no data, quiet" -- "$sdcdump" --quiet no-data.sdc
[ -s "$scratch/err" ] && { echo "FAIL --quiet left the no-cells note"; cat "$scratch/err"; failed=$((failed + 1)); }
for args in "--info" "--list-sheets" "--format json" "--format text" "--format html"; do
  read -r -a a <<<"$args"
  expect 0 "no data: $args" -- "$sdcdump" "${a[@]}" no-data.sdc
done
expect 0 "no data, list" -- "$sdcdump" --list-sheets no-data.sdc
printf '1\tEmpty\t0x0\n' | cmp -s - "$scratch/out" || { echo "FAIL no data: --list-sheets"; cat "$scratch/out"; failed=$((failed + 1)); }
expect 6 "protected" -- "$sdcdump" protected.sdc
one_line "protected" protected.sdc
expect 11 "no such sheet" -- "$sdcdump" --sheet 9 demo.sdc
expect 11 "no such sheet name" -- "$sdcdump" --sheet Nope demo.sdc
has "$scratch/err" "no sheet Nope; the document has sheets 1 Sales 2023, 2 Notes" "no sheet X does not list the sheets"
[ -s "$scratch/out" ] && { echo "FAIL a failed run wrote to standard output"; failed=$((failed + 1)); }

# A folder of sub-streams reads like the compound file.
expect 0 "folder form" -- "$sdcdump" demo.d
cmp -s "$scratch/out" expected/demo-csv.out || { echo "FAIL folder form differs"; failed=$((failed + 1)); }

# Every sheet into a folder, with safe names.
expect 0 "output folder" -- "$sdcdump" --output "$scratch/one" sheets.sdc
for f in "1-First.csv" "2-Empty.csv" "3-Third _q__x.csv" "4-Wide.csv"; do
  [ -f "$scratch/one/sheets/$f" ] || { echo "FAIL missing sheets/$f"; ls -R "$scratch/one"; failed=$((failed + 1)); }
done
[ -z "$(ls -A "$scratch/one/sheets" | grep -v '\.csv$')" ] || { echo "FAIL temporary files left"; failed=$((failed + 1)); }

# Several files: the batch mode (tests/batch), each under its own name; one
# failing does not stop the others.
expect 1 "several files, one failing" -- "$sdcdump" --format json --output "$scratch/many" demo.sdc protected.sdc cells.sdc
for f in demo.json cells.json manifest.jsonl; do
  [ -s "$scratch/many/$f" ] || { echo "FAIL missing $f"; failed=$((failed + 1)); }
done
[ -e "$scratch/many/protected.json" ] && { echo "FAIL a refused document left a file"; failed=$((failed + 1)); }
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

# has FILE PATTERN WHAT: FILE holds a line matching PATTERN
has() {
  grep -q -- "$2" "$1" || { echo "FAIL $3"; cat "$1"; failed=$((failed + 1)); }
}

# Both forms of an option with a value; --version and --help agree.
expect 0 "--opt=value" -- "$sdcdump" --sheet=Notes demo.sdc
cmp -s "$scratch/out" expected/demo-csv-sheet2.out || { echo "FAIL --sheet=Notes differs from --sheet Notes"; failed=$((failed + 1)); }
expect 0 "version" -- "$sdcdump" --version
version=$(cat "$scratch/out")
case "$version" in "sdcdump "[0-9]*.[0-9]*.[0-9]*) ;; *) echo "FAIL version: $version"; failed=$((failed + 1)) ;; esac
expect 0 "help" -- "$sdcdump" --help
has "$scratch/out" "^$version\$" "--help does not show the version"
has "$scratch/out" "For testing the filter" "--help has no group for the testing options"
has "$scratch/out" "==> FILE <==" "--help does not say how CSV documents are separated"
# --help lists every row of the formats' table (the names an unknown format's
# message gives), each with its suffix and description.
cp "$scratch/out" "$scratch/help"
expect 2 "unknown format" -- "$sdcdump" --format xml demo.sdc
formats=$(sed -n "s/.*unknown format 'xml' (\([^)]*\)).*/\1/p" "$scratch/err" | tr -d ,)
[ "$(wc -w <<<"$formats")" -ge 8 ] || { echo "FAIL the formats' list: $formats"; failed=$((failed + 1)); }
for f in $formats; do
  has "$scratch/help" "^  $f  *\.[a-z]*  *[a-zA-Z]" "--help does not list the format $f"
done

# Options that do not apply to the format are usage errors.
for args in "--format json --sheet 1" "--format json --dates iso" "--info --delimiter ;" \
            "--format json --lf" "--format trace --encoding ISO-8859-1" "--dates yesterday" \
            "--delimiter ab" "--delimiter \""; do
  read -r -a a <<<"$args"
  expect 2 "usage: $args" -- "$sdcdump" "${a[@]}" demo.sdc
  one_line "usage: $args" "sdcdump"
done

# CSV to standard output of a document with several sheets names the others.
expect 0 "several sheets to stdout" -- "$sdcdump" sheets.sdc
cmp -s "$scratch/out" expected/sheets-csv.out || { echo "FAIL sheets to stdout differs"; failed=$((failed + 1)); }
one_line "unwritten sheets" "sheets.sdc"
has "$scratch/err" "2 (Empty)" "the note does not name sheet 2"
has "$scratch/err" "3 (Third" "the note does not name sheet 3"
has "$scratch/err" "4 (Wide)" "the note does not name sheet 4"
has "$scratch/err" "--sheet" "the note does not say how to get them"
expect 0 "one sheet asked for" -- "$sdcdump" --sheet 2 sheets.sdc
[ -s "$scratch/err" ] && { echo "FAIL --sheet 2 still notes unwritten sheets"; cat "$scratch/err"; failed=$((failed + 1)); }

# Several files to standard output: JSON Lines, CSV with a header per document.
expect 0 "JSON Lines" -- "$sdcdump" --format json demo.sdc cells.sdc sheets.sdc
[ "$(wc -l <"$scratch/out")" = 3 ] || { echo "FAIL JSON Lines: not one line per document"; failed=$((failed + 1)); }
if [ -x /usr/bin/python3 ]; then
  /usr/bin/python3 -c '
import json, sys
docs = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert [d["file"] for d in docs] == ["demo.sdc", "cells.sdc", "sheets.sdc"], docs
one = json.load(open(sys.argv[2], encoding="utf-8"))
assert docs[0] == one, "a JSON line differs from the document alone"
' "$scratch/out" expected/demo-json.out || { echo "FAIL JSON Lines do not parse as the documents"; failed=$((failed + 1)); }
fi
expect 0 "CSV of several files" -- "$sdcdump" --sheet 1 demo.sdc cells.sdc
printf '==> demo.sdc <==\r\n' >"$scratch/want"
cat expected/demo-csv.out >>"$scratch/want"
printf '\r\n==> cells.sdc <==\r\n' >>"$scratch/want"
cat expected/cells-csv.out >>"$scratch/want"
cmp -s "$scratch/out" "$scratch/want" || { echo "FAIL several CSV documents are not separated as --help says"; diff "$scratch/want" "$scratch/out" | head; failed=$((failed + 1)); }

# Dates in ISO 8601, and the CSV dialect.
expect 0 "text, dates iso" -- "$sdcdump" --format text --dates iso demo.sdc
has "$scratch/out" "2023-03-15" "--format text --dates iso: no ISO date"
expect 0 "dates iso" -- "$sdcdump" --dates iso demo.sdc
has "$scratch/out" "^North,120,2023-03-15," "--dates iso: no ISO date"
has "$scratch/out" ",2023-03-16T18:00:00," "--dates iso: no ISO date and time"
expect 0 "dates iso, times" -- "$sdcdump" --dates iso cells.sdc
has "$scratch/out" ",06:00:00" "--dates iso: no ISO time"
expect 0 "tab, LF" -- "$sdcdump" --delimiter '\t' --lf demo.sdc
has "$scratch/out" $'^North\t120\t03/15/2023\t"called ""twice""$' "--delimiter '\\t': not tab-delimited"
has "$scratch/out" $'^second line"$' "--delimiter '\\t': the note's second line is not in North's cell"
has "$scratch/out" $'^South\t75.5\t03/16/2023 06:00:00 PM\t$' "--delimiter '\\t': South's note is not empty"
has "$scratch/out" $'^East, coast\t0.1\tpending\t$' "--delimiter '\\t': a comma is still quoted"
grep -q $'\r' "$scratch/out" && { echo "FAIL --lf left a CR"; failed=$((failed + 1)); }
expect 0 "semicolon" -- "$sdcdump" --delimiter=';' demo.sdc
has "$scratch/out" '^East, coast;0.1;pending;' "--delimiter ;: a comma is quoted or the delimiter missing"

# Messages: the missing file named once; the missing sub-stream named.
expect 3 "missing file" -- "$sdcdump" "$scratch/none.sdc"
[ "$(grep -o none.sdc "$scratch/err" | wc -l)" = 1 ] || { echo "FAIL the missing file is not named exactly once:"; cat "$scratch/err"; failed=$((failed + 1)); }
expect 7 "no information stream" -- "$sdcdump" no-info.sdc
has "$scratch/err" "SfxDocumentInfo" "the missing sub-stream is not named"
has "$scratch/out" "1" "the cells of a document without its information stream are not written"
mkdir -p "$scratch/nobody.d"
cp demo.d/SfxDocumentInfo demo.d/SfxStyleSheets "$scratch/nobody.d/"
expect 4 "folder without its body" -- "$sdcdump" "$scratch/nobody.d"
has "$scratch/err" "StarCalcDocument" "the missing body stream is not named"

# An unwritable folder is reported once, not once per sheet; a failure leaves
# no empty folder behind.
if [ "$(id -u)" != 0 ]; then
  expect 8 "unwritable folder, several sheets" -- "$sdcdump" --output "$scratch/ro" sheets.sdc
  one_line "unwritable folder, several sheets" "sheets.sdc"
fi
# The same where even root cannot create a file (a folder of /proc), and a
# folder under a plain file.
if [ -d /proc/self ]; then
  expect 8 "folder without room for files, several sheets" -- "$sdcdump" --output /proc/self sheets.sdc
  one_line "folder without room for files, several sheets" "sheets.sdc"
fi
touch "$scratch/plain2"
expect 8 "folder under a file, several sheets" -- "$sdcdump" --output "$scratch/plain2/x" sheets.sdc
one_line "folder under a file, several sheets" "sheets.sdc"
expect 6 "failures leave no folders" -- "$sdcdump" --output "$scratch/new/deeper" --format json protected.sdc
[ -e "$scratch/new" ] && { echo "FAIL a failed run left a folder"; find "$scratch/new"; failed=$((failed + 1)); }
# A batch whose documents all fail leaves its manifest and nothing else.
expect 1 "failed batch" -- "$sdcdump" --output "$scratch/new/deeper" --format json protected.sdc not-compound.sdc
[ "$(cd "$scratch/new/deeper" && find . -mindepth 1)" = "./manifest.jsonl" ] || { echo "FAIL a failed batch left more than its manifest"; find "$scratch/new"; failed=$((failed + 1)); }
expect 6 "one failure leaves no folder" -- "$sdcdump" --output "$scratch/new2" protected.sdc
[ -e "$scratch/new2" ] && { echo "FAIL a failed document left its folder"; failed=$((failed + 1)); }

# JSON is valid UTF-8 whatever the file's name, and the name reads back
# exactly (a byte that is not UTF-8 as the surrogate Python's
# surrogateescape takes back).
bad=$(printf 'caf\351.sdc')
cp demo.sdc "$scratch/$bad"
expect 0 "non-UTF-8 file name" -- "$sdcdump" --format json "$scratch/$bad"
if [ -x /usr/bin/python3 ]; then
  /usr/bin/python3 -c '
import json, os, sys
d = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))
assert d["file"].endswith("caf\udce9.sdc"), d["file"]
assert os.fsencode(d["file"]).endswith(b"caf\xe9.sdc"), d["file"]
' "$scratch/out" || { echo "FAIL JSON with a non-UTF-8 file name"; failed=$((failed + 1)); }
fi

# The buffer option holds for the whole run and changes no output.
expect 0 "buffer for several files" -- "$sdcdump" --format json --buffer-kb 1 demo.sdc cells.sdc
expect 0 "same without" -- "$sdcdump" --format json demo.sdc cells.sdc
cp "$scratch/out" "$scratch/want"
"$sdcdump" --format json --buffer-kb 1 demo.sdc cells.sdc | cmp -s - "$scratch/want" || { echo "FAIL --buffer-kb changed the output"; failed=$((failed + 1)); }

# Standard output is written as the document is read, never through a
# temporary copy: a temporary folder that does not exist changes nothing.
for fmt in csv json info trace; do
  TMPDIR="$scratch/no-such-folder" "$sdcdump" --format $fmt demo.sdc >"$scratch/out" 2>"$scratch/err"
  rc=$?
  { [ $rc = 0 ] && cmp -s "$scratch/out" "expected/demo-$fmt.out"; } \
    || { echo "FAIL $fmt to standard output went through a temporary file (exit $rc)"; cat "$scratch/err"; failed=$((failed + 1)); }
done

# Converter conventions: IN OUT and -o FILE take the format from the suffix
# (--format wins), - is standard input; each row: the command, then the file
# whose bytes must be the expected output.
while IFS='|' read -r what args file want; do
  read -r -a a <<<"$args"
  rm -f "$scratch/conv."*
  expect 0 "$what" -- "$sdcdump" "${a[@]}"
  [ "$file" = stdout ] && file=out
  cmp -s "$scratch/$file" "$want" || { echo "FAIL $what: $file differs from $want"; failed=$((failed + 1)); }
done <<EOF2
IN OUT.csv|demo.sdc $scratch/conv.csv|conv.csv|expected/demo-csv.out
IN OUT.json|demo.sdc $scratch/conv.json|conv.json|expected/demo-json.out
-o FILE.JSON|-o $scratch/conv.JSON demo.sdc|conv.JSON|expected/demo-json.out
--format wins over the suffix|--format json --output-file $scratch/conv.txt demo.sdc|conv.txt|expected/demo-json.out
-S with --sheet|-S $scratch/conv.%f.%n.csv --sheet 1 demo.sdc|conv.demo.1.csv|expected/demo-csv.out
IN - (standard output)|demo.sdc -|stdout|expected/demo-csv.out
IN - with --format|--format json demo.sdc -|stdout|expected/demo-json.out
-o FILE with --format, whatever its suffix|--format json -o $scratch/conv.xls demo.sdc|conv.xls|expected/demo-json.out
EOF2
expect 0 "IN OUT.xlsx" -- "$sdcdump" demo.sdc "$scratch/conv.xlsx"
[ "$(head -c 2 "$scratch/conv.xlsx")" = PK ] || { echo "FAIL IN OUT.xlsx is no zip package"; failed=$((failed + 1)); }
"$sdcdump" - <demo.sdc >"$scratch/out" 2>/dev/null
cmp -s "$scratch/out" expected/demo-csv.out || { echo "FAIL - (standard input) differs"; failed=$((failed + 1)); }
cat demo.sdc | "$sdcdump" --format json - >"$scratch/out" 2>/dev/null
has "$scratch/out" '"file": "-"' "- from a pipe: not read, or not named -"
for args in "-o $scratch/conv.bogus demo.sdc" "-o $scratch/a.csv demo.sdc cells.sdc" "-S x.csv demo.sdc" \
            "-S %n%q.csv demo.sdc" "- - -" "--list-sheets --output $scratch/x demo.sdc" \
            "--list-sheets --format xlsx demo.sdc" "--list-sheets --info demo.sdc"; do
  read -r -a a <<<"$args"
  expect 2 "usage: $args" -- "$sdcdump" "${a[@]}"
  one_line "usage: $args" "sdcdump"
done
expect 2 "a folder without --output" -- "$sdcdump" "$here"
has "$scratch/err" "--output DIR" "a folder without --output does not point at --output DIR"
# IN OUT with a suffix no format has: refused, naming the suffixes known;
# nothing written. Two documents (.sdc, or no suffix) are still two inputs,
# and - - is standard input to standard output.
for out in "$scratch/conv.xls" "$scratch/conv.XLS" "$scratch/conv.csv.gz" "--format json $scratch/conv.xls"; do
  read -r -a a <<<"$out"
  out=${a[${#a[@]}-1]}
  rm -f "$out"
  expect 2 "IN OUT with an unknown suffix: ${a[*]##*/}" -- "$sdcdump" demo.sdc "${a[@]}"
  one_line "IN OUT with an unknown suffix" "${out##*/}"
  has "$scratch/err" ".csv, .json" "IN OUT with an unknown suffix does not name the suffixes known"
  [ ! -s "$scratch/out" ] && [ ! -e "$out" ] || { echo "FAIL IN ${out##*/} wrote something"; failed=$((failed + 1)); }
done
expect 0 "two documents" -- "$sdcdump" demo.sdc cells.sdc
has "$scratch/out" "^==> cells.sdc <==" "two documents are not both read"
cp demo.sdc "$scratch/noext"
expect 0 "two documents, one without a suffix" -- "$sdcdump" demo.sdc "$scratch/noext"
has "$scratch/out" "==> $scratch/noext <==" "a second document without a suffix is not read"
"$sdcdump" - - <demo.sdc >"$scratch/out" 2>/dev/null
cmp -s "$scratch/out" expected/demo-csv.out || { echo "FAIL - - (standard input to standard output) differs"; failed=$((failed + 1)); }

# --list-sheets: number, name, used size.
expect 0 "list sheets" -- "$sdcdump" --list-sheets sheets.sdc
printf '1\tFirst\t1x1\n2\tEmpty\t0x0\n3\tThird "q"/x\t3x2\n4\tWide\t1x256\n' >"$scratch/want"
cmp -s "$scratch/out" "$scratch/want" || { echo "FAIL --list-sheets"; cat "$scratch/out"; failed=$((failed + 1)); }
# Several documents: each list under its header, once.
expect 0 "list sheets of two" -- "$sdcdump" --list-sheets demo.sdc sheets.sdc
{ printf '==> demo.sdc <==\n1\tSales 2023\t5x4\n2\tNotes\t2x1\n\n==> sheets.sdc <==\n'; cat "$scratch/want"; } >"$scratch/want2"
cmp -s "$scratch/out" "$scratch/want2" || { echo "FAIL --list-sheets of two documents"; cat "$scratch/out"; failed=$((failed + 1)); }
# As JSON: one array per document (JSON Lines for several), each sheet with
# the members the JSON document gives it before its cells.
expect 0 "list sheets as JSON" -- "$sdcdump" --list-sheets --format json sheets.sdc demo.sdc
for doc in sheets demo; do "$sdcdump" --format json $doc.sdc; done >"$scratch/docs.json" 2>/dev/null
/usr/bin/python3 - "$scratch/out" "$scratch/docs.json" <<'PY' || failed=$((failed + 1))
import json, sys
lists = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
text = open(sys.argv[2], encoding="utf-8").read()
decoder, docs, at = json.JSONDecoder(), [], 0
while at < len(text.rstrip()):
    doc, at = decoder.raw_decode(text, at)
    docs.append(doc)
    at += len(text[at:]) - len(text[at:].lstrip())
want = [[{k: s[k] for k in ("index", "name", "rowCount", "columnCount", "usedRows", "usedColumns")}
         for s in d["sheets"]] for d in docs]
if lists != want:
    print(f"FAIL --list-sheets --format json: {lists} != {want}")
    sys.exit(1)
PY

# Every sheet by a template; two documents into one folder keep their own names.
(cd "$scratch" && "$sdcdump" -S 'tpl/%f.%n.%s.csv' "$here/sheets.sdc" 2>/dev/null)
for f in "sheets.1.First.csv" "sheets.2.Empty.csv" "sheets.3.Third _q__x.csv" "sheets.4.Wide.csv"; do
  [ -f "$scratch/tpl/$f" ] || { echo "FAIL -S: missing $f"; ls "$scratch/tpl"; failed=$((failed + 1)); }
done
"$sdcdump" --output "$scratch/co" demo.sdc && "$sdcdump" --output "$scratch/co" sheets.sdc
[ -f "$scratch/co/demo/1-Sales 2023.csv" ] && [ -f "$scratch/co/sheets/1-First.csv" ] \
  || { echo "FAIL CSV into one folder: documents not kept apart"; find "$scratch/co"; failed=$((failed + 1)); }

# --quiet leaves only errors; notes carry the program's name.
expect 0 "XLSX rename note" -- "$sdcdump" --format xlsx -o "$scratch/s.xlsx" sheets.sdc
has "$scratch/err" '^sdcdump: sheets.sdc: sheet 3 ' "the XLSX rename note lacks sdcdump: FILE:"
for args in "sheets.sdc" "--format xlsx -o $scratch/s.xlsx sheets.sdc" "--output $scratch/qb --format xlsx sheets.sdc demo.sdc"; do
  read -r -a a <<<"--quiet $args"
  expect 0 "quiet: $args" -- "$sdcdump" "${a[@]}"
  [ -s "$scratch/err" ] && { echo "FAIL --quiet $args wrote to stderr:"; cat "$scratch/err"; failed=$((failed + 1)); }
done
grep -q "is named" "$scratch/qb/manifest.jsonl" || { echo "FAIL a quiet batch lost the note in the manifest"; failed=$((failed + 1)); }

echo "sdcdump command line: $failed failed"
[ "$failed" = 0 ]
