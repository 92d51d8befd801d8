#!/usr/bin/env bash
# Loads a VST2 plug-in library in a real Linux host, headless: Ardour's VST2
# plug-in scanner (Debian 12 package "ardour", not installed by
# install-deps.sh) opens the library, calls its entry point and reads its
# identity, and prints the cache record it would keep.
#   scripts/vst2-scan-ardour.sh <plugin.so>
set -euo pipefail
plugin=${1:?usage: $0 <plugin.so>}
scanner=/usr/lib/ardour7/ardour-vst-scanner
if [ ! -x "$scanner" ]; then
  echo "Ardour's scanner is missing: apt-get install --no-install-recommends ardour" >&2
  exit 2
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cp "$plugin" "$home/plugin.so"
output=$(HOME="$home" LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -v "$home/plugin.so" 2>&1)
echo "$output"
grep -q '<VST2Info ' <<<"$output"
