#!/usr/bin/env bash
# The README's set-up as a newcomer follows it: a fresh clone of the
# repository (its committed HEAD), the two commands of "Two commands" run as
# the README gives them (the prefix a temporary folder), then every file of
# the README's table "where each piece lands" found where it says, the
# installed programs run, and the front page's sdcdump example giving the
# output shown. Also: an install from a build that lacks one of its files
# stops before copying anything and names the command that builds it.
#
#   readme_test.sh SOURCE_DIR
# JOBS (default 2) is the build's parallelism, as for make.
set -euo pipefail
src=$1
export JOBS=${JOBS:-2}
fail() { echo "readme_test: $*" >&2; exit 1; }
command -v git >/dev/null || fail "git is not installed (scripts/deps installs it)"
# A source tree that is no clone (an unpacked archive) has nothing to clone.
git -C "$src" rev-parse --verify -q HEAD >/dev/null || { echo "readme_test: $src is no git repository"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sdc-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
clone=$work/clone prefix=$work/prefix
git clone -q "$src" "$clone"
readme=$clone/README.md

# The indented lines of a README section: from its heading to the next one.
section() { awk -v h="$1" '$0 == h {on = 1; next} on && /^#/ {exit} on' "$readme"; }

# The two commands, each line with its comment taken off.
mapfile -t commands < <(section "## Two commands" | sed -n 's/^    \(.*[^ ]\) *#.*/\1/p; t; s/^    \(.\+\)$/\1/p')
[[ ${#commands[@]} == 2 && ${commands[0]} == "make demo" && ${commands[1]} == *"--prefix /opt/sdcfilter" ]] ||
  fail "the README's two commands are not make demo and an install into /opt/sdcfilter: ${commands[*]}"
for command in "${commands[@]}"; do
  command=${command//\/opt\/sdcfilter/$prefix}
  (cd "$clone" && bash -c "$command") >"$work/run.log" 2>&1 ||
    { tail -30 "$work/run.log"; fail "'$command' failed in a fresh clone"; }
done

# Every file of the table, built and installed, where the README says
# (P the prefix; a folder or a glob needs one match).
rows=$(section "## Two commands" | sed -n 's/^| [^|]* | \(`[^|]*\) | \(`[^|]*\) |$/\1|\2/p')
[[ $(wc -l <<<"$rows") -ge 8 ]] || fail "the README's table of where each piece lands has $(wc -l <<<"$rows") rows"
while IFS='|' read -r built installed; do
  for path in $(grep -o '`[^`]*`' <<<"$built" | tr -d '`'); do
    compgen -G "$clone/$path" >/dev/null || fail "$path is not where the README says the build puts it"
  done
  for path in $(grep -o '`[^`]*`' <<<"$installed" | tr -d '`'); do
    compgen -G "$prefix/${path#P/}" >/dev/null || fail "$path is not where the README says the install puts it"
  done
done <<<"$rows"

# The installed programs run, each finding its libraries from its own place.
"$prefix/bin/sdcserve" --version >"$work/out.txt" 2>&1 || fail "the installed sdcserve does not run: $(cat "$work/out.txt")"
"$prefix/bin/sdcdump" --version >"$work/out.txt" 2>&1 || fail "the installed sdcdump does not run: $(cat "$work/out.txt")"

# The front page's sdcdump example: each "$ build/default/sdcdump ..." line run
# in the clone (and with the installed sdcdump), its output the lines under it.
example=$(section "## One example per interface" | awk '/^\*\*sdcdump\*\*/ {on = 1; next} on && /^\*\*/ {exit} on' |
          sed -n 's/^    //p')
grep -q '^\$ build/default/sdcdump ' <<<"$example" || fail "the front page shows no sdcdump example"
checked=0 command="" want=""
while IFS= read -r line; do
  if [[ $line == '$ '* ]]; then
    if [[ -n ${command:-} ]]; then
      for program in build/default/sdcdump "$prefix/bin/sdcdump"; do
        got=$(cd "$clone" && eval "${command/build\/default\/sdcdump/$program}") ||
          fail "the example '$command' fails"
        [[ $got == "$want" ]] || fail "the example '$command' prints:"$'\n'"$got"$'\n'"not:"$'\n'"$want"
      done
      checked=$((checked + 1))
    fi
    command=${line#'$ '} command=${command%%  #*} want=""
  else
    want+=${want:+$'\n'}$line
  fi
done <<<"$example"$'\n$ '
[[ $checked -ge 2 ]] || fail "only $checked sdcdump examples checked"
[[ -s $clone/demo.xlsx ]] || fail "the example wrote no demo.xlsx"

# An install from a build without one of its files: refused before copying,
# with the command that builds it named.
rm "$clone/build/default/sdcserve"
if cmake --install "$clone/build/default" --prefix "$work/half" >"$work/half.log" 2>&1; then
  fail "the install succeeded without sdcserve"
fi
said=$(tr -s ' \n' '  ' <"$work/half.log")  # CMake wraps its messages
[[ $said == *"sdcserve has not been built: nothing installed."*"make demo"* ]] ||
  fail "the refused install does not say what to build: $said"
[[ ! -e $work/half ]] || fail "the refused install left $(find "$work/half" | wc -l) paths in its prefix"
echo "readme_test: the README's two commands work in a fresh clone; ${#commands[@]} commands, $(wc -l <<<"$rows") pieces where it says, $checked examples"
