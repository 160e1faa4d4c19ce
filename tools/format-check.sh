#!/usr/bin/env bash
# Fails when a C or C++ file differs from what clang-format (the repository's .clang-format)
# makes of it, and names each such file. With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# A missing git would list no files and pass every time: refuse instead.
command -v git >/dev/null || { echo "format-check: git is needed to list the sources" >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
[ "${#files[@]}" -gt 0 ] || { echo "format-check: no sources found" >&2; exit 1; }
if [ "${1:-}" = "--fix" ]; then
  clang-format -i -- "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror -- "$f" >/dev/null 2>&1; then
    echo "not formatted: $f (tools/format-check.sh --fix)"
    bad=1
  fi
done
exit "$bad"
