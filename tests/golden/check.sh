#!/usr/bin/env bash
# Runs the golden runs of runs.txt and compares each with its expected output.
#
#   check.sh sdcdump PROGRAM            native: every run, through PROGRAM
#   check.sh wine PROGRAM [RUNNER...]   the trace runs only, through a driver
#                                       that takes a folder form of the document
#                                       (<name>.d) and prints the trace
#   check.sh update PROGRAM             rewrite expected/ from PROGRAM's output
set -u
mode=$1
shift
program=$1
shift
case "$program" in /*) ;; */*) program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program") ;; esac
runner=("$@")
here=$(cd "$(dirname "$0")" && pwd)
cd "$here" || exit 2
failed=0
ran=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

while read -r id status args; do
  case "$id" in ''|'#'*) continue ;; esac
  read -r -a argv <<<"$args"
  if [ "$mode" = wine ]; then
    [[ " ${argv[*]} " == *" --format trace "* ]] || continue
    doc=${argv[${#argv[@]}-1]}
    folder=${doc%.sdc}.d
    [ -d "$folder" ] || continue
    unset 'argv[${#argv[@]}-1]'
    filtered=()
    skip=0
    for a in "${argv[@]}"; do
      if [ $skip = 1 ]; then skip=0; continue; fi
      if [ "$a" = --format ]; then skip=1; continue; fi
      filtered+=("$a")
    done
    "${runner[@]}" "$program" "${filtered[@]}" "$folder" >"$scratch/out" 2>"$scratch/err"
  else
    "$program" "${argv[@]}" >"$scratch/out" 2>"$scratch/err"
  fi
  rc=$?
  ran=$((ran + 1))
  if [ "$mode" = update ]; then
    cp "$scratch/out" "expected/$id.out"
    [ "$rc" = "$status" ] || echo "$id: exit $rc, the manifest says $status"
    continue
  fi
  # The Windows driver reports a refused open in its exit status too.
  if [ "$mode" != wine ] && [ "$rc" != "$status" ]; then
    echo "FAIL $id: exit status $rc, expected $status"; cat "$scratch/err"; failed=$((failed + 1)); continue
  fi
  if ! cmp -s "$scratch/out" "expected/$id.out"; then
    echo "FAIL $id: output differs from expected/$id.out"
    diff "expected/$id.out" "$scratch/out" | head -20
    failed=$((failed + 1))
  fi
done <runs.txt

echo "$ran golden runs, $failed failed"
[ "$ran" -gt 0 ] && [ "$failed" = 0 ]
