#!/usr/bin/env bash
# Scans a VST3 bundle with a real Linux host's scanner, headless: Ardour 7's
# ardour-vst3-scanner (Debian 12 package "ardour", installed by
# install-deps.sh). The scanner loads the module, reads the factory, makes
# each audio class's component and writes what it found to its cache (".v3i").
# Fails when the scanner cannot make a plug-in of the bundle. The plug-in
# makes its engine from the engine library it finds through PROGRAMFILES (the
# build's staged product folder, build/stage, or an installed one).
#   PROGRAMFILES=<root> scripts/vst3-scan.sh <bundle.vst3>
set -euo pipefail
bundle=${1:?usage: $0 <bundle.vst3>}
lib=/usr/lib/ardour7
if [ ! -x "$lib/ardour-vst3-scanner" ]; then
  echo "Ardour 7 is missing: apt-get install --no-install-recommends ardour" >&2
  exit 2
fi
if [ ! -d "$bundle" ]; then
  echo "no VST3 bundle at $bundle" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private home, so that the scanner's cache lands in the work folder.
mkdir -p "$work/home/.vst3"
cp -r "$bundle" "$work/home/.vst3/"
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config"
export LD_LIBRARY_PATH="$lib"

status=0
# Untranslated messages: the checks below read them.
scan=$(LC_ALL=C timeout 120 "$lib/ardour-vst3-scanner" -f -v "$work/home/.vst3/$(basename "$bundle")" 2>&1) ||
  status=$?
echo "$scan"
# The scanner exits with 0 also when it finds nothing; its messages tell.
if [ "$status" -ne 0 ] || grep -qE "^Failed|No plugins in VST3 module" <<<"$scan"; then
  echo "the scanner found no VST3 plug-in in $bundle (exit status $status)" >&2
  exit 1
fi
cache=$(find "$work/home" -name '*.v3i' -print -quit)
if [ -n "$cache" ]; then
  echo "scanner cache $(basename "$cache"):"
  cat "$cache"
fi
echo "VST3 scan passed"
