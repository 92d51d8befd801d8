#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh <dir> [cmake options...] [--target <targets...>]
# Without --target everything is built.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
options=()
while [ $# -gt 0 ] && [ "$1" != --target ]; do
  options+=("$1")
  shift
done
cmake -S . -B "$dir" -G Ninja "${options[@]}"
cmake --build "$dir" -j "$(nproc)" "$@"
