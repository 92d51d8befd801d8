#!/usr/bin/env bash
# Checks that every C++ source follows .clang-format; with --fix, reformats them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '/corpus/')
if [ "${1:-}" = "--fix" ]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi
if clang-format-14 --dry-run --Werror "${files[@]}"; then
  echo "format: ${#files[@]} files follow .clang-format"
else
  echo "format: files above differ from .clang-format (scripts/check-format.sh --fix)" >&2
  exit 1
fi
