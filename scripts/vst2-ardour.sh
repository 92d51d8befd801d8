#!/usr/bin/env bash
# Loads the VST2 instrument in a real Linux host, headless, and checks that a
# session keeps it: Ardour 7 (Debian 12 package "ardour", installed by
# install-deps.sh). The product folder is installed from the build folder
# (cmake --install --component product) into a temporary root that
# PROGRAMFILES names, as scripts/install.sh installs it.
# Ardour's VST2 scanner opens the library and reads its identity; then
# Ardour's Lua session tool makes a session on the dummy audio backend with
# the plug-in on a MIDI track and saves it; the saved state gets a one-voice
# patch (bench/patches/b_one_voice.llon), as a host restores a song; a second
# run plays a note, lowers Output Gain, plays again (quieter) and saves; a
# third reopens the session, reads the parameter back, plays a note and saves
# a snapshot, whose plug-in state must equal the saved one
# (scripts/lib/ardour.sh, shared with scripts/vst3-ardour.sh).
# Prints a PASS or FAIL line per check; exits 1 when one failed.
#   scripts/vst2-ardour.sh <plugin.so> [build folder]
# The build folder defaults to the one holding the plug-in (the folder with
# CMakeCache.txt above it).
set -euo pipefail
plugin=${1:?usage: $0 <plugin.so> [build folder]}
source "$(dirname "$0")/lib/ardour.sh"
ardour_require ardour-vst-scanner
build=$(ardour_build_folder "$plugin" "${2:-}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ardour_install_product "$build" "$work"

ardour_home "$work"
ardour_vst2_scan "$plugin" "$work"
echo "$ardour_scan"
if [ -z "$ardour_name" ]; then ardour_finish; fi

ardour_session_checks "$work" "$ardour_name" LXVST "$ardour_scan"
ardour_finish
