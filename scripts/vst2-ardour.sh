#!/usr/bin/env bash
# Loads a VST2 instrument library in a real Linux host, headless, and plays a
# note through it: Ardour 7 (Debian 12 package "ardour", not installed by
# install-deps.sh). Its VST2 scanner opens the library and reads its
# identity; then Ardour's Lua session tool makes a session on the dummy audio
# backend, puts the plug-in on a MIDI track, sends a note-on and reads the
# track's peak meter. Fails when the scan finds no plug-in or the note stays
# silent.
#   scripts/vst2-ardour.sh <plugin.so>
set -euo pipefail
plugin=${1:?usage: $0 <plugin.so>}
source "$(dirname "$0")/lib/ardour.sh"
ardour_require ardour-vst-scanner
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.lxvst"
cp "$plugin" "$work/home/.lxvst/plugin.so"
# An old time stamp on the copy, so that Ardour takes the scanner's cache as
# up to date (it compares the cache's time with the module's).
touch -d "2020-01-01 00:00:00" "$work/home/.lxvst/plugin.so"
export HOME="$work/home" LXVST_PATH="$work/home/.lxvst"
ardour_environment

scan=$("$ardour_lib/ardour-vst-scanner" -f -v "$work/home/.lxvst/plugin.so" 2>&1)
echo "$scan"
name=$(sed -n 's/.*<VST2Info [^>]* name="\([^"]*\)".*/\1/p' <<<"$scan" | head -n 1)
if [ -z "$name" ]; then
  echo "the scanner found no VST2 plug-in" >&2
  exit 1
fi

out=$(ardour_play_note "$work" "$name" LXVST)
echo "$out"
grep -q "NOTE PLAYED" <<<"$out"
