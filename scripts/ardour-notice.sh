#!/usr/bin/env bash
# A notice of the VST2 instrument's editor in Ardour 7's GUI, under a window
# manager (openbox), as a musician meets it: the plug-in's saved state holds
# a MIDI part it does not understand, so its editor shows the "MIDI
# Settings" notice. The notice must be on the screen in front of the
# plug-in's window; meanwhile Ardour must keep working: the plug-in's
# generic controls open in another window of Ardour's, and the main window
# answers its menu. OK takes the notice away. Screenshots of every step are
# left in the named folder (default: ardour-notice-shots in the build
# folder).
# Not part of CI: it needs Ardour 7 (Debian 12 package "ardour", installed
# with --no-install-recommends), Xvfb and openbox.
# Prints a PASS or FAIL line per check; exits 1 when one failed.
#   scripts/ardour-notice.sh <plugin.so> [build folder] [screenshot folder]
set -euo pipefail
source "$(dirname "$0")/lib/ardour.sh"
source "$(dirname "$0")/lib/ardour-gui.sh"
if ! command -v openbox >/dev/null; then
  echo "openbox is missing (apt-get install --no-install-recommends openbox)" >&2
  exit 2
fi
ardour_gui_start ardour-notice-shots "$@"
wm_pid=""
notice_cleanup() {
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  ardour_gui_cleanup
}
trap notice_cleanup EXIT

# The one-voice patch with a MIDI part of a line the plug-in does not
# understand, as a state of another version or a damaged file may hold.
patch="$ardour_scripts/../../bench/patches/b_one_voice.llon"
name=$'patchName One Voice\n'
midi=$'midiSettings 2 1 128 0 0\nnot a MIDI line\n'
(printf 'QRK3STATE 3 %s %s %s\n' "$(wc -c <"$patch")" "${#name}" "${#midi}" && cat "$patch" &&
  printf '%s%s' "$name" "$midi") >"$work/odd-state"
put=$(python3 "$ardour_scripts/ardour-put-state.py" "$session" LXVST "$work/odd-state" 2>&1) || true
check "$(verdict test -z "$put")" "the state with the odd MIDI part is put into the session${put:+ ($put)}"

openbox >"$shots/openbox.log" 2>&1 &
wm_pid=$!
sleep 1

# Ardour's main window (centred by the window manager) holds the mixer's Mix
# button and the plug-in's entry at its layout's places.
/usr/bin/ardour -n -a "$session" >"$shots/ardour.out" 2>"$shots/ardour.err" &
ardour_pid=$!
waits_for 120 has_window "$main_title" || true
sleep 3
read -r _ main_x main_y _ < <(window_named "$main_title") || true
shot 1-session
check "$(verdict has_window "$main_title")" "Ardour's GUI opens the session (1-session.png)"
at() { # at <x> <y> of the main window's layout: prints the screen point
  echo "$((main_x + $1)) $((main_y + $2))"
}
act click $(at $mix_button)
sleep 2
act click $(at $plugin_entry) 2
waits_for 60 title_bar_painted || true
sleep 1
shot 2-editor
check "$(verdict title_bar_painted)" "the plug-in window opens with the editor (2-editor.png)"
waits_for 30 has_window "MIDI Settings" || true
sleep 1
shot 3-notice
notice=$(window_named "MIDI Settings" || true)
x11 list >"$shots/windows.txt" || true
check "$(verdict test -n "$notice")" "the editor shows its MIDI Settings notice ($notice; 3-notice.png)"

# Where it stands, and whether its face (the alert boxes' grey) is on the
# screen there: nothing covers it.
read -r _ nx ny nw nh _ <<<"$notice" || true
face_shown() { test "$(x11 count "$nx" "$ny" "$nw" "$nh" 263238)" -gt $((nw * nh / 2)); }
check "$(verdict face_shown)" "the notice is painted in front ($nx,$ny ${nw}x$nh)"

# Ardour keeps working meanwhile: the entry's menu (a right click), then
# "Edit with generic controls..." opens another window of Ardour's.
act click $(at $plugin_entry) 1 3
sleep 1
act click $(at $generic_item)
waits_for 30 has_window "synth: $ardour_name (by" || waits_for 5 test "$(x11 list | grep -c -F "$ardour_name")" -ge 2 || true
sleep 1
shot 4-generic-controls
check "$(verdict test "$(x11 list | grep -c -F "$ardour_name")" -ge 2)" "Ardour opens the generic controls meanwhile (4-generic-controls.png)"
# The plug-in's window raised again: the notice stays in front of it.
act click $((editor_x + 600)) $((editor_y + 700))
sleep 2
shot 5-editor-raised
check "$(verdict face_shown)" "the notice stays in front of the plug-in's window when it is raised (5-editor-raised.png)"

# OK (the box's button, at its foot in the middle) takes it away.
act click $((nx + nw / 2)) $((ny + nh - 45))
waits_for 10 no_window "MIDI Settings" || true
shot 6-answered
check "$(verdict no_window "MIDI Settings")" "OK takes the notice away (6-answered.png)"
check "$(verdict ardour_runs)" "Ardour still runs"
ardour_finish
