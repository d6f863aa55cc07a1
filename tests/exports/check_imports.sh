#!/usr/bin/env bash
# Checks that Windows binaries need no DLL at run time beyond the system's own
# and the project's platform DLL: in particular none of the compiler's run-time
# DLLs (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll), which a host
# machine does not have. The C++ and GCC run-times are linked in statically.
#
#   check_imports.sh OBJDUMP FILE...
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 OBJDUMP FILE..." >&2
  exit 2
fi
objdump=$1
shift

status=0
for file in "$@"; do
  [[ -f $file ]] || { echo "FAIL: $file does not exist"; status=1; continue; }
  mapfile -t dlls < <("$objdump" -p "$file" | awk '/^[[:space:]]*DLL Name:/ { print $3 }')
  bad=()
  for dll in "${dlls[@]}"; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll | api-ms-win-*.dll | sdcplatform.dll) ;;
      *) bad+=("$dll") ;;
    esac
  done
  if (( ${#bad[@]} )); then
    echo "FAIL: $(basename "$file") imports ${bad[*]} (allowed: KERNEL32, msvcrt, api-ms-win-*, sdcplatform)"
    status=1
  else
    echo "OK: $(basename "$file") imports ${dlls[*]:-nothing}"
  fi
done
exit $status
