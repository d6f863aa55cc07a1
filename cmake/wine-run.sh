#!/usr/bin/env bash
# Runs a Windows console program of the mingw build under wine, headless.
# The cross toolchain names this script as CMake's cross-compiling emulator,
# so every test command of a Windows target comes through here.
#
#   wine-run.sh PROGRAM.exe [ARGS...]   run it; its exit status is ours
#   wine-run.sh --boot                  create the prefix if needed and start
#                                       its wineserver and system processes
#   wine-run.sh --shutdown              stop that wineserver and everything
#                                       that runs under it
#
# Environment: WINEPREFIX (the tests use one inside the build directory; wine's
# own default otherwise), SDC_WINE_TIMEOUT (seconds for one program, 300),
# SDC_WINE_BOOT_TIMEOUT (seconds for creating the prefix, 300).
#
# Why the care: the first start of wine creates the prefix (wineboot), which
# takes seconds and, on a machine without a display, must not wait for any
# dialog; and the first wine process of a session starts wine's system
# processes, which inherit its standard output and live on for a while after
# it, so a test runner reading that output would wait for them. --boot starts
# them with their output detached, once, before the tests.
set -uo pipefail

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs .NET or HTML, and looking for their
# installers is what could ask questions on a first start.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Console programs only: never open a window, whatever the caller's session.
unset DISPLAY WAYLAND_DISPLAY
prefix=${WINEPREFIX:-${HOME:-.}/.wine}
export WINEPREFIX=$prefix

die() { echo "wine-run: $*" >&2; exit 125; }

command -v wine >/dev/null 2>&1 || die "wine is not installed (scripts/deps installs it)"

# How long the wineserver stays up after the last program, so that later
# tests find it running; bounded, so that nothing is left behind for long
# when --shutdown never comes.
persist=${SDC_WINESERVER_PERSIST:-120}

ensure_prefix() {
  mkdir -p "$(dirname "$prefix")" || die "cannot create $(dirname "$prefix")"
  # One creator at a time; the others wait for it.
  exec 9>"$prefix.lock" || die "cannot lock $prefix.lock"
  flock -w "${SDC_WINE_BOOT_TIMEOUT:-300}" 9 || die "timed out waiting for $prefix.lock"
  if [[ ! -f $prefix/.sdc-ready ]]; then
    log=$prefix.boot.log
    echo "wine-run: creating the wine prefix $prefix" >&2
    if ! timeout -k 10 "${SDC_WINE_BOOT_TIMEOUT:-300}" wineboot --init </dev/null >>"$log" 2>&1; then
      wineserver -k </dev/null >/dev/null 2>&1
      cat "$log" >&2
      die "wineboot --init failed or timed out (log above: $log)"
    fi
    timeout -k 5 60 wineserver -w </dev/null >/dev/null 2>&1
    touch "$prefix/.sdc-ready"
  fi
  exec 9>&-
}

case ${1:-} in
  --boot)
    ensure_prefix
    # The server and wine's system processes, detached from our output. A
    # server of an earlier run that is still shutting down can make the first
    # start fail: then wait for it to be gone and start once more.
    for attempt in 1 2; do
      if wineserver -p"$persist" </dev/null >/dev/null 2>&1 &&
         timeout -k 10 "${SDC_WINE_BOOT_TIMEOUT:-300}" wineboot </dev/null >/dev/null 2>&1; then
        break
      fi
      (( attempt == 2 )) && die "wineserver or wineboot failed or timed out"
      echo "wine-run: wine did not start; waiting for the old wineserver and retrying" >&2
      wineserver -k </dev/null >/dev/null 2>&1
      timeout -k 5 60 wineserver -w </dev/null >/dev/null 2>&1
    done
    echo "wine-run: wine $(wine --version 2>/dev/null) ready in $prefix"
    exit 0
    ;;
  --shutdown)
    wineserver -k </dev/null >/dev/null 2>&1
    exit 0
    ;;
  "" | -h | --help)
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac

ensure_prefix
exec timeout -k 10 "${SDC_WINE_TIMEOUT:-300}" wine "$@"
