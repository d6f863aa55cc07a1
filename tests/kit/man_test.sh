#!/usr/bin/env bash
# A program's man page (sdcdump's, sdcserve's): man -l renders it without a
# warning, it has the sections a reader looks for, and it names every option
# that --help names.
#   man_test.sh PROGRAM MANPAGE
set -euo pipefail
program=$1 page=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sdc-man.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
MANWIDTH=100 man -l "$page" 2>"$work/warnings" | col -b >"$work/page"
[ -s "$work/page" ] || { echo "FAIL man -l rendered nothing"; exit 1; }
[ -s "$work/warnings" ] && { echo "FAIL man -l warns:"; cat "$work/warnings"; failed=$((failed + 1)); }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES FILES "SEE ALSO"; do
  grep -q "^$section\$" "$work/page" || { echo "FAIL no section $section"; failed=$((failed + 1)); }
done
ASAN_OPTIONS=detect_leaks=0 "$program" --help >"$work/help"
options=$(grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' "$work/help" | sed 's/^[ ,]//' | sort -u)
[ -n "$options" ] || { echo "FAIL --help names no option"; exit 1; }
for option in $options; do
  grep -qE -- "(^|[^a-zA-Z-])$option([^a-zA-Z-]|\$)" "$work/page" ||
    { echo "FAIL the man page does not name $option"; failed=$((failed + 1)); }
done
echo "man page: $(echo "$options" | wc -l) options checked, $failed failed"
[ "$failed" = 0 ]
