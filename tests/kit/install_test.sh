#!/usr/bin/env bash
# The embedding kit as a new user meets it: `cmake --install` into a fresh
# temporary prefix, then the example host (examples/host.c) built against that
# tree alone, once through pkg-config and once through the CMake package, and
# run on the golden documents and the StarOffice sample; its cells must be
# those of the installed sdcdump's JSON. Also: the sonames and links, sdcdump
# and the filter finding their libraries relative to themselves, the man page,
# and the example's errors.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sdc-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

# The tree: headers, both libraries with soname links, the packages, docs.
libdir=$(dirname "$(find "$prefix" -name 'libsdcfilter.so.1' | head -1)")
[[ -d $libdir ]] || fail "no libsdcfilter.so.1 installed"
for f in include/sdcfilter/sdcfilter.h include/sdcfilter/sdcfilter_options.h bin/sdcdump \
         share/man/man1/sdcdump.1 share/doc/sdcfilter/hosting.md share/doc/sdcfilter/trace.md \
         share/doc/sdcfilter/examples/host.c; do
  [[ -e $prefix/$f ]] || fail "$f is not installed"
done
for lib in sdcfilter sdcplatform; do
  [[ -L $libdir/lib$lib.so && -L $libdir/lib$lib.so.1 && -f $libdir/lib$lib.so.1.1.0 ]] ||
    fail "lib$lib: the .so, .so.1 links and the .so.1.1.0 file are not all there"
  soname=$(readelf -d "$libdir/lib$lib.so.1.1.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == lib$lib.so.1 ]] || fail "lib$lib's soname is '$soname'"
done
grep -q '^\.TH SDCDUMP' "$prefix/share/man/man1/sdcdump.1" || fail "the man page has no .TH line"
for f in bin/sdcdump "${libdir#"$prefix/"}/libsdcfilter.so.1.1.0"; do
  sections=$(readelf -S "$prefix/$f")  # whole first, so that grep -q cannot cut readelf short
  ! grep -q '\.debug_info' <<<"$sections" || fail "$f is installed with its debug information"
done

# Copied elsewhere, the filter still finds its platform library, and sdcdump
# its filter: nothing points into the build folder.
moved=$work/moved
cp -a "$prefix" "$moved"
rm -rf "$prefix"
prefix=$moved libdir=$moved/${libdir#"$work/prefix/"}
# (ldd's output taken whole first: with pipefail, grep -q leaving at its first
# match can end ldd with SIGPIPE and fail the pipeline on a busy machine.)
libs=$(ldd "$libdir/libsdcfilter.so.1")
grep -q "libsdcplatform.so.1 => $libdir/" <<<"$libs" ||
  fail "the installed filter does not find libsdcplatform beside itself"
libs=$(ldd "$prefix/bin/sdcdump")
! grep -q "$build" <<<"$libs" || fail "sdcdump still reaches into the build folder"
# libzip (and the crypto library it brings) is loaded only when a workbook is
# written: a conversion to CSV starts without it.
! grep -q "libzip" <<<"$libs" || fail "sdcdump loads libzip at start"

# The example host, both ways, against the moved tree only.
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/host-pc" "$prefix/share/doc/sdcfilter/examples/host.c" \
  $(pkg-config --cflags --libs sdcfilter libgsf-1) -Wl,-rpath,"$libdir" || fail "the example does not build through pkg-config"
cmake -S "$prefix/share/doc/sdcfilter/examples" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/host-cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the example does not build through the CMake package"; }

golden=$src/tests/golden
for doc in "$golden/demo.sdc" "$golden/cells.sdc" "$golden/sheets.sdc" "$golden/properties.sdc" "$golden/no-data.sdc" \
           "$src/tests/data/testStarOffice-5.2-calc.sdc"; do
  ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/sdcdump" --format json "$doc" >"$work/want.json" ||
    fail "the installed sdcdump fails on $doc"
  for host in "$work/host-pc" "$work/host-cmake/sdchost"; do
    "$host" "$doc" >"$work/got.txt" || fail "$host fails on $doc"
    /usr/bin/python3 "$src/tests/kit/host_matches.py" "$work/got.txt" "$work/want.json" ||
      fail "$(basename "$host") and sdcdump differ on $doc"
  done
done
# The buffer option reaches the filter and changes nothing in the output.
"$work/host-pc" --buffer-kb 8 "$golden/cells.sdc" >"$work/got8.txt"
"$work/host-pc" "$golden/cells.sdc" | cmp -s - "$work/got8.txt" || fail "--buffer-kb 8 changes the cells"

# Refused documents: one line on stderr, no cells, and sdcdump's exit status
# for the same file (the installed sdcdump's, and the one listed).
cut=$work/cut.sdc  # the container cut short: damaged, nothing read
head -c 2000 "$golden/cells.sdc" >"$cut"
while read -r status file; do
  [[ $file == /* ]] || file=$golden/$file
  set +e
  "$work/host-pc" "$file" >"$work/out.txt" 2>"$work/err.txt"
  got=$?
  ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/sdcdump" --format json "$file" >/dev/null 2>&1
  dump=$?
  set -e
  [[ $got == "$status" && $dump == "$status" && ! -s $work/out.txt && $(wc -l <"$work/err.txt") == 1 ]] ||
    fail "${file##*/}: status $got, sdcdump $dump (want $status), $(wc -l <"$work/out.txt") cells, $(wc -l <"$work/err.txt") lines on stderr: $(cat "$work/err.txt")"
done <<CASES
6 protected.sdc
4 not-compound.sdc
3 missing.sdc
7 $cut
CASES
set +e
"$work/host-pc" >/dev/null 2>&1
got=$?
set -e
[[ $got == 2 ]] || fail "no file: status $got, want 2 (usage, as sdcdump)"
# A document without its information stream is damaged: its cells are
# printed, and the status is sdcdump's for a damaged document.
set +e
"$work/host-pc" "$golden/no-info.sdc" >"$work/out.txt" 2>"$work/err.txt"
got=$?
ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/sdcdump" --format json "$golden/no-info.sdc" >/dev/null 2>&1
dump=$?
set -e
[[ $got == 7 && $dump == 7 && -s $work/out.txt ]] ||
  fail "no-info.sdc: status $got, sdcdump $dump (want 7), output: $(cat "$work/out.txt")"
echo "install_test: the installed kit builds the example both ways; it matches sdcdump on 6 documents"
