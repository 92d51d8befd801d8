#!/usr/bin/env bash
# Opens the VST2 instrument's editor in Ardour 7's GUI, as a musician meets
# it, on a private headless X server (Xvfb), and looks at it: the session of
# scripts/vst2-ardour.sh (the plug-in on a MIDI track, the one-voice patch in
# its saved state) is opened in Ardour; the mixer is shown and the plug-in's
# entry double-clicked, which opens Ardour's plug-in window with our editor
# inside; the editor must be shown, 1200 x 760, and painted with the patch's
# racks; a click on its Modules button opens the module browser and a click on
# the browser's close button closes it; the window is closed (as a window
# manager's close button asks) and opened again, and must paint again, also
# after the window is moved; with the window's keyboard focus button on, the
# Output panel's Volume knob is turned by the mouse and Ctrl+Z turns it back
# (Ctrl+Shift+Z again); Ardour's generic parameter view of the plug-in opens
# (the linked parameters by name, values in their units: look at
# 7e-generic-controls.png); the session is saved and Ardour quits (through
# the Session menu, with the editor open); the session then reopens headless with the
# same plug-in state. Screenshots of every step are left in the named folder
# (default: ardour-editor-shots in the build folder). Clicks go through the
# XTEST extension (scripts/lib/x11-window.py); Ardour's window layout on a
# fresh configuration places the plug-in's mixer entry.
# Not part of CI: it needs Ardour 7 (Debian 12 package "ardour", installed
# with --no-install-recommends: the fonts it recommends change the GUI tests'
# default typefaces) and Xvfb.
# Prints a PASS or FAIL line per check; exits 1 when one failed.
#   scripts/vst2-ardour-editor.sh <plugin.so> [build folder] [screenshot folder]
set -euo pipefail
source "$(dirname "$0")/lib/ardour.sh"
source "$(dirname "$0")/lib/ardour-gui.sh"
ardour_gui_start ardour-editor-shots "$@"

# The module browser covers the racks: its grey title bar below the editor's.
browser_shown() {
  test "$(x11 count "$editor_x" $((editor_y + 44)) "$editor_width" 16 303030)" -gt $((8 * editor_width))
}
# The one-voice patch fills the second rack row (below the first one, which
# the default patch fills alone): modules, not the racks' background, and
# the colours of cables and jacks.
rack_shows_patch() {
  local background colourful
  background=$(x11 count "$editor_x" $((editor_y + 186)) 700 290 111111)
  colourful=$(x11 colourful "$editor_x" $((editor_y + 186)) 850 290)
  echo "$background background and $colourful coloured pixels in the second rack row"
  test "$background" -lt $((700 * 290 / 4)) -a "$colourful" -gt 3000
}
ardour_gui_open_editor 1-session 2-editor
patch=$(rack_shows_patch) && seen=PASS || seen=FAIL
check "$seen" "the racks show the one-voice patch's modules and cables ($patch)"

# The Modules button (top right of the title bar), then the browser's close
# button below it.
act click $((editor_x + 1128)) $((editor_y + 20))
waits_for 20 browser_shown || true
shot 3-module-browser
check "$(verdict browser_shown)" "a click on Modules opens the module browser (3-module-browser.png)"
# (The output effects' column, 60 pixels, stands right of the racks.)
act click $((editor_x + 1127)) $((editor_y + 52))
sleep 2
shot 4-browser-closed
check "$(verdict test "$(browser_shown && echo shown)" = "" -a "$(rack_shows_patch >/dev/null && echo rack)" = rack)" \
  "its close button closes it; the racks are back (4-browser-closed.png)"

act close "$(window_named "$editor_title" | cut -d ' ' -f 1)"
waits_for 20 no_window "$editor_title" || true
sleep 1
shot 5-editor-closed
check "$(verdict no_window "$editor_title")" "closing the plug-in window closes it (5-editor-closed.png)"

act click $plugin_entry 2
waits_for 60 title_bar_painted || true
sleep 2
shot 6-editor-reopened
check "$(verdict title_bar_painted)" "the window opens again and the editor paints (6-editor-reopened.png)"
patch=$(rack_shows_patch) && seen=PASS || seen=FAIL
check "$seen" "the reopened editor shows the patch ($patch)"

# The plug-in window moved aside (as by its title bar), uncovering the menu
# bar; then Session > Save and Session > Quit with the editor open.
act place "$(window_named "$editor_title" | cut -d ' ' -f 1)" 390 190
waits_for 20 title_bar_painted || true
check "$(verdict test "$editor_x,$editor_y" = 390,224 -a -n "$(title_bar_painted && echo painted)")" \
  "moved aside, the editor paints at its new place"
# Keys in Ardour's plug-in window: with the window's keyboard focus button on
# (right end of its tool bar: Ardour then forwards the keys to the editor
# instead of using them as its own shortcuts), the Output panel's Volume knob
# is turned by the mouse and Ctrl+Z turns it back.
volume_x=$((editor_x + 245)) volume_y=$((editor_y + 98))
knob() { x11 digest $((volume_x - 14)) $((volume_y - 14)) 28 28; }
window_line=$(window_named "$editor_title")
window_right=$(($(cut -d ' ' -f 2 <<<"$window_line") + $(cut -d ' ' -f 4 <<<"$window_line")))
act click $((window_right - 16)) $((editor_y - 17))
sleep 1
shot 7a-keyboard-focus
untouched=$(knob)
act drag $volume_x $volume_y $volume_x $((volume_y - 60))
sleep 1
turned=$(knob)
shot 7b-knob-turned
check "$(verdict test "$turned" != "$untouched")" "the Volume knob turns with the mouse (7b-knob-turned.png)"
act move $((editor_x + 600)) $((editor_y + 400))
act key Control_L+z
waits_for 10 test "$(knob)" = "$untouched" || true
shot 7c-undone
check "$(verdict test "$(knob)" = "$untouched")" "Ctrl+Z in the plug-in window undoes the knob move (7c-undone.png)"
act key Control_L+Shift_L+z
waits_for 10 test "$(knob)" = "$turned" || true
check "$(verdict test "$(knob)" = "$turned")" "Ctrl+Shift+Z redoes it"

# Ardour's generic parameter view (the plug-in entry's menu, "Edit with
# generic controls..."): the linked parameters by name with their values in
# their units; the screenshot is looked at.
act click $plugin_entry 1 3
sleep 2
shot 7d-entry-menu
act click $generic_item
# Ardour shows the generic view in the plug-in's window in place of the editor.
generic_shown() { has_window "$editor_title" && ! find_editor; }
waits_for 30 generic_shown || true
sleep 2
shot 7e-generic-controls
check "$(verdict generic_shown)" \
  "the generic parameter view opens (7e-generic-controls.png: names and values to look at)"
act close "$(window_named "$editor_title" | cut -d ' ' -f 1)"
waits_for 20 no_window "$editor_title" || true

ardour_gui_save_and_quit 7-saved 8-quit

ardour_gui_reopen
check "$(verdict grep -q "State Variable Filter" <(ardour_patch_of "$session"))" \
  "that state still holds the one-voice patch"
check "$(verdict grep -q "NOTE PLAYED" <<<"$reopened")" "the reopened session plays a note"
echo "screenshots: $shots"
ardour_finish
