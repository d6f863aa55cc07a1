#!/usr/bin/env bash
# Writes sdcdump's man page from its --help and --version.
#   make-man.sh HELP2MAN SDCDUMP VERSION OUTPUT
# A build of sdcdump without --version still gets a page: the project's
# version is then given to help2man instead.
set -euo pipefail
help2man=$1 sdcdump=$2 version=$3 out=$4
args=(--no-info --section=1 --name="dump StarOffice Calc documents through the sdcfilter library"
      --source="sdcfilter $version" --manual="sdcfilter")
if ! "$sdcdump" --version >/dev/null 2>&1; then
  args+=(--version-string="$version")
fi
"$help2man" "${args[@]}" --output="$out.tmp" "$sdcdump"
mv "$out.tmp" "$out"
