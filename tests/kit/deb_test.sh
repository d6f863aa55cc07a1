#!/usr/bin/env bash
# The Debian package: built with CPack from the build folder, installed with
# dpkg into a throwaway root (its own dpkg database; the dependencies are
# checked against this machine's packages instead, since the root holds no
# others), then the example host built against the installed tree through
# pkg-config and run beside the packaged sdcdump, whose JSON it must match.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sdc-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/sdcfilter_*.deb)
version=$(dpkg-deb -f "$deb" Version)
[[ $deb == *"_${version}_"* && -n $version ]] || fail "the package's version '$version' is not in its name"

# Every dependency names a package that this machine has installed.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libgsf-1-114* ]] || fail "Depends lacks libgsf: $depends"
[[ $depends == *libmicrohttpd* ]] || fail "Depends lacks libmicrohttpd (sdcserve): $depends"
[[ $depends == *libzip* ]] || fail "Depends lacks libzip (loaded when a workbook is written): $depends"
IFS=',' read -ra deps <<<"$depends"
for d in "${deps[@]}"; do
  name=$(sed 's/^ *//; s/ .*//' <<<"$d")
  dpkg-query -W -f='${db:Status-Status}\n' "$name" 2>/dev/null | grep -qx installed ||
    fail "dependency $name is not an installed package"
done

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The maintainer scripts only run ldconfig; chrootless, since the root has no shell.
dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null -i "$deb" \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
status=$(dpkg --root="$root" -s sdcfilter)  # whole first: grep -q may leave before dpkg ends
grep -qx 'Status: install ok installed' <<<"$status" || fail "not installed"

usr=$root/usr
pc=$(find "$usr" -name sdcfilter.pc)
[[ -n $pc ]] || fail "no sdcfilter.pc in the package"
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/sdchost" "$usr/share/doc/sdcfilter/examples/host.c" \
  $(pkg-config --cflags --libs sdcfilter libgsf-1) -Wl,-rpath,"$libdir" || fail "the example does not build"
for doc in "$src/tests/golden/cells.sdc" "$src/tests/data/testStarOffice-5.2-calc.sdc"; do
  "$usr/bin/sdcdump" --format json "$doc" >"$work/want.json" || fail "the packaged sdcdump fails on $doc"
  "$work/sdchost" "$doc" >"$work/got.txt" || fail "the example fails on $doc"
  /usr/bin/python3 "$src/tests/kit/host_matches.py" "$work/got.txt" "$work/want.json" ||
    fail "the example and the packaged sdcdump differ on $doc"
done
[[ -f $usr/share/man/man1/sdcdump.1 && -f $usr/share/doc/sdcfilter/hosting.md ]] || fail "man page or guide missing"
# sdcserve: its man page, and its unit as systemd reads it (the unit's own
# settings; the program is the packaged one).
[[ -x $usr/bin/sdcserve && -f $usr/share/man/man1/sdcserve.1 ]] || fail "sdcserve or its man page missing"
unit=$usr/lib/systemd/system/sdcserve.service
[[ -f $unit ]] || fail "no sdcserve.service in the package"
for setting in DynamicUser=yes ProtectSystem=strict PrivateTmp=yes NoNewPrivileges=yes MemoryMax= \
               "ExecStart=/usr/bin/sdcserve --listen 127.0.0.1:"; do
  grep -q "^$setting" "$unit" || fail "sdcserve.service lacks $setting"
done
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/bin/sdcserve|$usr/bin/sdcserve|" "$unit" >"$work/sdcserve.service"
  systemd-analyze verify --man=no "$work/sdcserve.service" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "systemd-analyze rejects sdcserve.service"; }
  [[ ! -s $work/verify.log ]] || { cat "$work/verify.log"; fail "systemd-analyze warns about sdcserve.service"; }
  # The sandbox as systemd rates it: "OK" or better (it was 5.6 MEDIUM
  # before the system-call filter, the empty capability set, ...).
  if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
    systemd-analyze security --offline=true "$work/sdcserve.service" >"$work/security.log" 2>&1 || true
    grep -Eq "Overall exposure level for sdcserve.service: [0-9.]+ (OK|SAFE)" "$work/security.log" ||
      { tail -3 "$work/security.log"; fail "sdcserve.service is not sandboxed to systemd's OK"; }
  fi
fi
"$usr/bin/sdcserve" --version | grep -q "^sdcserve $version" || fail "the packaged sdcserve does not run"
echo "deb_test: $(basename "$deb") installs; the example builds against it and matches sdcdump"
