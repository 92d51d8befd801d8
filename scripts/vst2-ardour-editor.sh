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
# after the window is moved; the session is saved and Ardour quits (through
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
plugin=${1:?usage: $0 <plugin.so> [build folder] [screenshot folder]}
source "$(dirname "$0")/lib/ardour.sh"
ardour_require ardour-vst-scanner
for tool in /usr/bin/ardour Xvfb python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (apt-get install --no-install-recommends ardour xvfb python3)" >&2
    exit 2
  fi
done
build=$(ardour_build_folder "$plugin" "${2:-}")
shots=$(mkdir -p "${3:-$build/ardour-editor-shots}" && cd "${3:-$build/ardour-editor-shots}" && pwd)
rm -f "$shots"/*.png "$shots"/ardour.*
work=$(mktemp -d)
xvfb_pid="" ardour_pid=""
cleanup() {
  if [ -n "$ardour_pid" ] && kill -0 "$ardour_pid" 2>/dev/null; then kill "$ardour_pid"; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
x11() { python3 "$ardour_scripts/x11-window.py" "$@"; }
# A click, a key or a window action: one that fails is told, and the checks
# after it find what did not happen.
act() { x11 "$@" || echo "x11-window.py $* failed" >&2; }

ardour_install_product "$build" "$work"
ardour_home "$work"
ardour_vst2_scan "$plugin" "$work"
if [ -z "$ardour_name" ]; then ardour_finish; fi
ardour_make_session "$work" "$ardour_name" LXVST
session="$work/session/plugin-check.ardour"

# Ardour's GUI on a fresh configuration: no first-run wizard (.a7), and the
# dummy audio backend (which the GUI hides unless told) started at once with
# the device the session was made on, so that no dialog asks for them.
mkdir -p "$XDG_CONFIG_HOME/ardour7" "$HOME/.local/share"
touch "$XDG_CONFIG_HOME/ardour7/.a7"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

# The X server; it picks a free display number itself.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 600); do
  if [ "$(tail -c 1 "$work/display" 2>/dev/null | od -An -c | tr -d ' ')" = '\n' ]; then break; fi
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display" | tr -d '[:space:]')"

# waits_for <seconds> <command...>: retries the command every half second.
waits_for() {
  local tries=$(($1 * 2))
  shift
  for _ in $(seq 1 "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  return 1
}
window_named() { x11 list | grep -F " $1" | head -n 1; }
has_window() { test -n "$(window_named "$1")"; }
no_window() { test -z "$(window_named "$1")"; }
shot() { act shot "$shots/$1.png"; }
ardour_runs() { kill -0 "$ardour_pid" 2>/dev/null; }

main_title="plugin-check - Ardour"
editor_title="synth: $ardour_name"
# Ardour's plug-in window holds the editor in a window of the editor's size.
editor_width=1200 editor_height=760
editor_x=0 editor_y=0
find_editor() { # sets editor_x and editor_y; false while it is not shown
  local id line
  id=$(window_named "$editor_title" | cut -d ' ' -f 1)
  test -n "$id" || return 1
  line=$(x11 inside "$id" | awk -v w="$editor_width" -v h="$editor_height" '$4 == w && $5 == h' | tail -n 1)
  test -n "$line" || return 1
  editor_x=$(cut -d ' ' -f 2 <<<"$line") editor_y=$(cut -d ' ' -f 3 <<<"$line")
}
# The editor drew its title bar: the 2-pixel rule at its foot spans the width.
title_bar_painted() {
  find_editor && test "$(x11 count "$editor_x" $((editor_y + 38)) "$editor_width" 2 4f8cb8)" = $((2 * editor_width))
}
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
# Where Ardour's layout (its main window at the top left) places what is
# clicked: the Mix button (right of the toolbar), the plug-in's entry in the
# mixer strip, the Session menu and its Save and Quit items.
mix_button="1326 71" plugin_entry="336 187" session_menu="29 12" save_item="41 112" quit_item="39 494"

/usr/bin/ardour -n -a "$session" >"$shots/ardour.out" 2>"$shots/ardour.err" &
ardour_pid=$!
waits_for 120 has_window "$main_title" || true
sleep 3
shot 1-session
check "$(verdict has_window "$main_title")" "Ardour's GUI opens the session (1-session.png)"

act click $mix_button
sleep 2
act click $plugin_entry 2
waits_for 60 has_window "$editor_title" || true
check "$(verdict has_window "$editor_title")" "a double click on the plug-in's mixer entry opens its window (\"$(window_named "$editor_title" | cut -d ' ' -f 6-)\")"
waits_for 60 title_bar_painted || true
sleep 2
shot 2-editor
check "$(verdict find_editor)" "the editor is shown in it at ${editor_width} x ${editor_height}"
check "$(verdict title_bar_painted)" "the editor paints its title bar (2-editor.png)"
patch=$(rack_shows_patch) && seen=PASS || seen=FAIL
check "$seen" "the racks show the one-voice patch's modules and cables ($patch)"

# The Modules button (top right of the title bar), then the browser's close
# button below it.
act click $((editor_x + 1128)) $((editor_y + 20))
waits_for 20 browser_shown || true
shot 3-module-browser
check "$(verdict browser_shown)" "a click on Modules opens the module browser (3-module-browser.png)"
act click $((editor_x + 1187)) $((editor_y + 52))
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
before=$(stat -c %Y "$session")
sleep 1
act click $session_menu
sleep 1
act click $save_item
waits_for 30 test "$(stat -c %Y "$session")" != "$before" || true
shot 7-saved
check "$(verdict test "$(stat -c %Y "$session")" != "$before")" "Session > Save saves the session (7-saved.png)"
act click $session_menu
sleep 1
act click $quit_item
waits_for 60 test ! -e "/proc/$ardour_pid" || true
shot 8-quit
status=gone
if ardour_runs; then status=running; else wait "$ardour_pid" && status=0 || status=$?; fi
check "$(verdict test "$status" = 0)" "Session > Quit quits Ardour cleanly (exit status $status; 8-quit.png)"
errors=$(grep -E "X Error|BadWindow|BadMatch|BadAccess|Segmentation|core dumped|terminate called|script API failed|product folder not found|module '[a-z_]+' not found|stack traceback|\.lua:[0-9]+:" \
  "$shots/ardour.err" "$shots/ardour.out" | head -n 5 || true)
check "$(verdict test -z "$errors")" "no X errors, crashes or script errors in Ardour's output${errors:+: $errors}"

reopened=$(ardour_session_step "$work" "$ardour_name" LXVST reopen)
echo "$reopened"
check "$(verdict grep -q "SESSION RAN" <<<"$reopened")" "the session saved by the GUI reopens headless with the plug-in"
check "$(verdict test -n "$(ardour_chunk_of "$session")" -a \
  "$(ardour_chunk_of "$work/session/reopened.ardour" 2>/dev/null)" = "$(ardour_chunk_of "$session")")" \
  "the reopened plug-in gives back the state chunk the GUI saved"
check "$(verdict grep -q "State Variable Filter" <(ardour_chunk_of "$session" | sed 's/<[^>]*>//g' | base64 -d 2>/dev/null))" \
  "that state still holds the one-voice patch"
check "$(verdict grep -q "NOTE PLAYED" <<<"$reopened")" "the reopened session plays a note"
echo "screenshots: $shots"
ardour_finish
