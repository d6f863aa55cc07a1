#!/usr/bin/env bash
# The committed golden documents are what the generator builds today.
#   same_documents.sh GENERATOR
set -u
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$1" "$scratch" || exit 1
status=0
for made in "$scratch"/*.sdc; do
  name=$(basename "$made")
  if ! cmp -s "$made" "$here/$name"; then
    echo "tests/golden/$name differs from what the generator builds (run scripts/golden)"
    status=1
  fi
  folder=${name%.sdc}.d
  if [ -d "$scratch/$folder" ] && ! diff -r "$scratch/$folder" "$here/$folder" >/dev/null; then
    echo "tests/golden/$folder differs from what the generator builds (run scripts/golden)"
    status=1
  fi
done
exit $status
