#!/usr/bin/env bash
# Opens a factory patch from the VST2 instrument's patch browser in Ardour 7's
# GUI by mouse, as a musician does, on a private headless X server (Xvfb):
# the session of scripts/vst2-ardour.sh (the plug-in on a MIDI track, the
# one-voice patch in its saved state) is opened in Ardour and the plug-in's
# editor shown (as scripts/vst2-ardour-editor.sh does); a click on the
# header's Patches button opens the patch browser, a click on "Round Bass"
# (Factory > Basses) loads it, and the header must show its name; the
# session is saved and Ardour quits through the Session menu; the session
# then reopens headless, its plug-in state must hold Round Bass (its Patch
# Info description) under its name and a note must play (judged by the
# track's audio).
# Screenshots of every step are left in the named folder (default:
# ardour-patch-browser-shots in the build folder). Clicks go through the
# XTEST extension (scripts/lib/x11-window.py).
# Not part of CI: it needs Ardour 7 (Debian 12 package "ardour", installed
# with --no-install-recommends) and Xvfb.
# Prints a PASS or FAIL line per check; exits 1 when one failed.
#   scripts/vst2-ardour-patch-browser.sh <plugin.so> [build folder] [screenshot folder]
set -euo pipefail
source "$(dirname "$0")/lib/ardour.sh"
source "$(dirname "$0")/lib/ardour-gui.sh"
ardour_gui_start ardour-patch-browser-shots "$@"

# The patch, as the factory library holds it: the start of its Patch Info
# description.
patch_file="$ardour_scripts/../../product/Patches/Factory/Basses/Round Bass.rk3patch"
patch_mark='A VCO saw goes into the SV Filter'
# The patch browser: a panel of the editor's background colour along its
# right edge, 260 pixels wide, below the title bar.
browser_shown() {
  test "$(x11 count $((editor_x + 945)) $((editor_y + 44)) 250 700 1b222b)" -gt $((250 * 700 / 2))
}
# The header's patch name (left of the patch file buttons): its text pixels.
name_pixels() { x11 count $((editor_x + 290)) "$editor_y" 300 36 e8eef4; }

ardour_gui_open_editor 1-session 2-editor
before=$(name_pixels)

# The header's Patches button, then "Round Bass", the second patch of the
# first category (rows of 22 pixels below the 40-pixel header: the "Factory"
# title, "Basses", "Growl Bass", "Round Bass").
act click $((editor_x + 1062)) $((editor_y + 20))
waits_for 20 browser_shown || true
sleep 1
shot 3-patch-browser
check "$(verdict browser_shown)" "a click on Patches opens the patch browser (3-patch-browser.png)"
act click $((editor_x + 1000)) $((editor_y + 40 + 3 * 22 + 11))
waits_for 20 test "$(name_pixels)" != "$before" || true
sleep 2
shot 4-round-bass
after=$(name_pixels)
check "$(verdict test "$after" -gt 50 -a "$after" != "$before")" \
  "a click on Round Bass loads it: the header's name changes ($before -> $after name pixels; 4-round-bass.png)"

# The plug-in window moved aside (as by its title bar), uncovering the menu
# bar; then Session > Save and Session > Quit with the editor open.
act place "$(window_named "$editor_title" | cut -d ' ' -f 1)" 390 190
waits_for 20 title_bar_painted || true
shot 5-moved
check "$(verdict title_bar_painted)" "moved aside, the editor paints at its new place (5-moved.png)"
ardour_gui_save_and_quit 6-saved 7-quit
check "$(verdict grep -qF "$patch_mark" <(ardour_patch_of "$session"))" \
  "the saved session's plug-in state holds Round Bass (\"$patch_mark\" of its Patch Info)"
check "$(verdict test "$(grep -cF '"Module",' "$patch_file")" = "$(ardour_patch_of "$session" | grep -cF '"Module",')")" \
  "with as many modules as the factory file ($(grep -cF '"Module",' "$patch_file"))"

check "$(verdict grep -aqF $'patchName Round Bass\n' <(ardour_patch_of "$session"))" \
  "the saved state keeps the name the header shows (\"Round Bass\")"

ardour_gui_reopen
check "$(verdict grep -aqF $'patchName Round Bass\n' <(ardour_patch_of "$work/session/reopened.ardour"))" \
  "the reopened session's plug-in shows \"Round Bass\""
check "$(verdict grep -q "NOTE PLAYED" <<<"$reopened")" \
  "the reopened session plays a note with Round Bass ($(sed -n 's/^AUDIO //p' <<<"$reopened" | head -n 1) dBFS)"
echo "screenshots: $shots"
ardour_finish
