#!/usr/bin/env bash
# Loads the VST3 instrument in a real Linux host, headless, and checks that a
# session keeps it: Ardour 7 (Debian 12 package "ardour", installed by
# install-deps.sh). The product folder is installed from the build folder
# (cmake --install --component product) into a temporary root that
# PROGRAMFILES names; the plug-in loads the engine library
# (bin64/"Quorvane RK-3 Shared.bin") from it. Ardour's VST3 scanner reads the
# bundle; then the same session checks as scripts/vst2-ardour.sh run
# (scripts/lib/ardour.sh): a session with the plug-in on a MIDI track, a
# one-voice patch put into its saved state, a note, a lower Output Gain and a
# quieter note, and after reopening the same state, the parameter and a note.
# Prints a PASS or FAIL line per check; exits 1 when one failed.
#   scripts/vst3-ardour.sh <bundle.vst3> [build folder]
# The build folder defaults to the one holding the bundle.
set -euo pipefail
bundle=${1:?usage: $0 <bundle.vst3> [build folder]}
source "$(dirname "$0")/lib/ardour.sh"
ardour_require ardour-vst3-scanner
if [ ! -d "$bundle" ]; then
  echo "no VST3 bundle at $bundle" >&2
  exit 2
fi
build=$(ardour_build_folder "$bundle" "${2:-}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ardour_install_product "$build" "$work"

mkdir -p "$work/home/.vst3"
cp -r "$bundle" "$work/home/.vst3/"
# An old time stamp on the copy, so that Ardour takes the scanner's cache as
# up to date (it compares the cache's time with the module's).
find "$work/home/.vst3" -exec touch -d "2020-01-01 00:00:00" {} +
ardour_home "$work"

scan=$(timeout 120 "$ardour_lib/ardour-vst3-scanner" -f -v "$work/home/.vst3/$(basename "$bundle")" 2>&1 || true)
echo "$scan"
name=$(sed -n 's/.*<VST3Info [^>]* name="\([^"]*\)".*/\1/p' <<<"$scan" | head -n 1)
check "$(verdict test -n "$name")" "the scanner finds the plug-in (\"$name\")"
if [ -z "$name" ]; then exit 1; fi

ardour_session_checks "$work" "$name" VST3 "$scan"
ardour_finish
