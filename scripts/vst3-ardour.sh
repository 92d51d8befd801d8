#!/usr/bin/env bash
# Loads the VST3 bundle in a real Linux host, headless, and plays a note
# through it: Ardour 7 (Debian 12 package "ardour", not installed by
# install-deps.sh). Its VST3 scanner reads the bundle (scripts/vst3-scan.sh);
# then Ardour's Lua session tool makes a session on the dummy audio backend,
# puts the plug-in on a MIDI track, sends a note-on and reads the track's
# peak meter. The plug-in finds its engine library through PROGRAMFILES, as
# it does when installed. Fails when the scan finds no plug-in, the track
# cannot be made, or (with --expect-sound) the note stays silent.
#   PROGRAMFILES=<root> scripts/vst3-ardour.sh <bundle.vst3> [--expect-sound]
set -euo pipefail
bundle=${1:?usage: $0 <bundle.vst3> [--expect-sound]}
expect_sound=${2:-}
source "$(dirname "$0")/lib/ardour.sh"
ardour_require ardour-vst3-scanner
if [ ! -d "$bundle" ]; then
  echo "no VST3 bundle at $bundle" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.vst3"
cp -r "$bundle" "$work/home/.vst3/"
# An old time stamp on the copy, so that Ardour takes the scanner's cache as
# up to date (it compares the cache's time with the module's).
find "$work/home/.vst3" -exec touch -d "2020-01-01 00:00:00" {} +
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config"
ardour_environment

scan=$(timeout 120 "$ardour_lib/ardour-vst3-scanner" -f -v "$work/home/.vst3/$(basename "$bundle")" 2>&1 || true)
echo "$scan"
name=$(sed -n 's/.*<VST3Info [^>]* name="\([^"]*\)".*/\1/p' <<<"$scan" | head -n 1)
if [ -z "$name" ]; then
  echo "the scanner found no VST3 plug-in" >&2
  exit 1
fi

out=$(ardour_play_note "$work" "$name" VST3)
echo "$out"
grep -q "SESSION RAN" <<<"$out"
if [ "$expect_sound" = "--expect-sound" ]; then
  grep -q "NOTE PLAYED" <<<"$out"
fi
