# Shared by the scripts that drive Ardour 7's GUI on a private headless X
# server (Xvfb) with the VST2 plug-in's session of scripts/lib/ardour.sh: the
# set-up, the X helpers (scripts/lib/x11-window.py, clicks through XTEST),
# finding and judging the plug-in's editor, and Session > Save and Quit.
# Source it after ardour.sh.

# ardour_gui_start <default screenshot folder name> <plugin.so or bundle.vst3>
# [build folder] [screenshot folder]: checks the tools, then makes the work
# folder, the installed product, Ardour's home, the scanned plug-in (VST2, or
# VST3 for a bundle) and its session (with the one-voice patch), Ardour's GUI
# configuration and the X server. Sets plugin, build, work, shots, session
# and DISPLAY; cleans up at exit.
ardour_gui_start() {
  plugin=${2:?usage: $0 <plugin.so> [build folder] [screenshot folder]}
  local type=LXVST
  if [[ "$plugin" == *.vst3 ]]; then type=VST3; fi
  if [ "$type" = VST3 ]; then ardour_require ardour-vst3-scanner; else ardour_require ardour-vst-scanner; fi
  local tool
  for tool in /usr/bin/ardour Xvfb python3; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is missing (apt-get install --no-install-recommends ardour xvfb python3)" >&2
      exit 2
    fi
  done
  build=$(ardour_build_folder "$plugin" "${3:-}")
  local folder=${4:-$build/$1}
  shots=$(mkdir -p "$folder" && cd "$folder" && pwd)
  rm -f "$shots"/*.png "$shots"/ardour.*
  work=$(mktemp -d)
  xvfb_pid="" ardour_pid=""
  trap ardour_gui_cleanup EXIT

  ardour_install_product "$build" "$work"
  ardour_home "$work"
  if [ "$type" = VST3 ]; then ardour_vst3_scan "$plugin" "$work"; else ardour_vst2_scan "$plugin" "$work"; fi
  if [ -z "$ardour_name" ]; then ardour_finish; fi
  ardour_make_session "$work" "$ardour_name" "$type"
  session="$work/session/plugin-check.ardour"
  main_title="plugin-check - Ardour"
  editor_title="synth: $ardour_name"

  # Ardour's GUI on a fresh configuration: no first-run wizard (.a7), and the
  # dummy audio backend (which the GUI hides unless told) started at once with
  # the device the session was made on, so that no dialog asks for them.
  mkdir -p "$XDG_CONFIG_HOME/ardour7" "$HOME/.local/share"
  touch "$XDG_CONFIG_HOME/ardour7/.a7"
  cat >"$XDG_CONFIG_HOME/ardour7/config" <<'XML'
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
XML

  # The X server; it picks a free display number itself.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 600); do
    if [ "$(tail -c 1 "$work/display" 2>/dev/null | od -An -c | tr -d ' ')" = '\n' ]; then break; fi
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$work/display" | tr -d '[:space:]')"
}

ardour_gui_cleanup() {
  if [ -n "$ardour_pid" ] && kill -0 "$ardour_pid" 2>/dev/null; then kill "$ardour_pid"; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

x11() { python3 "$ardour_scripts/x11-window.py" "$@"; }
# A click, a key or a window action: one that fails is told, and the checks
# after it find what did not happen.
act() { x11 "$@" || echo "x11-window.py $* failed" >&2; }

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
# Where Ardour's layout (its main window at the top left) places what is
# clicked: the Mix button (right of the toolbar), the plug-in's entry in the
# mixer strip, the Session menu and its Save and Quit items.
mix_button="1326 71" plugin_entry="336 187" session_menu="29 12" save_item="41 112" quit_item="39 494"
# The entry's menu (a right click on it): "Edit with generic controls...".
generic_item="435 231"

# ardour_gui_open_editor <first shot> <second shot>: starts Ardour's GUI on
# the session, shows the mixer and double-clicks the plug-in's entry, which
# opens the plug-in window with the editor. Check lines for each step.
ardour_gui_open_editor() {
  /usr/bin/ardour -n -a "$session" >"$shots/ardour.out" 2>"$shots/ardour.err" &
  ardour_pid=$!
  waits_for 120 has_window "$main_title" || true
  sleep 3
  shot "$1"
  check "$(verdict has_window "$main_title")" "Ardour's GUI opens the session ($1.png)"

  act click $mix_button
  sleep 2
  act click $plugin_entry 2
  waits_for 60 has_window "$editor_title" || true
  check "$(verdict has_window "$editor_title")" "a double click on the plug-in's mixer entry opens its window (\"$(window_named "$editor_title" | cut -d ' ' -f 6-)\")"
  waits_for 60 title_bar_painted || true
  sleep 2
  shot "$2"
  check "$(verdict find_editor)" "the editor is shown in it at ${editor_width} x ${editor_height}"
  check "$(verdict title_bar_painted)" "the editor paints its title bar ($2.png)"
}

# ardour_gui_save_and_quit <saved shot> <quit shot>: Session > Save and
# Session > Quit (the Session menu must be uncovered); then Ardour's output
# must hold no X errors, crashes or script errors. Check lines.
ardour_gui_save_and_quit() {
  local before status errors
  before=$(stat -c %Y "$session")
  sleep 1
  act click $session_menu
  sleep 1
  act click $save_item
  waits_for 30 test "$(stat -c %Y "$session")" != "$before" || true
  shot "$1"
  check "$(verdict test "$(stat -c %Y "$session")" != "$before")" "Session > Save saves the session ($1.png)"
  act click $session_menu
  sleep 1
  act click $quit_item
  waits_for 60 test ! -e "/proc/$ardour_pid" || true
  shot "$2"
  status=gone
  if ardour_runs; then status=running; else wait "$ardour_pid" && status=0 || status=$?; fi
  check "$(verdict test "$status" = 0)" "Session > Quit quits Ardour cleanly (exit status $status; $2.png)"
  errors=$(grep -E "X Error|BadWindow|BadMatch|BadAccess|Segmentation|core dumped|terminate called|script API failed|product folder not found|module '[a-z_]+' not found|stack traceback|\.lua:[0-9]+:" \
    "$shots/ardour.err" "$shots/ardour.out" | head -n 5 || true)
  check "$(verdict test -z "$errors")" "no X errors, crashes or script errors in Ardour's output${errors:+: $errors}"
}

# ardour_gui_reopen: reopens the session the GUI saved, headless; it plays a
# note and saves a snapshot. Sets reopened (what it printed). Check lines.
ardour_gui_reopen() {
  reopened=$(ardour_session_step "$work" "$ardour_name" LXVST reopen)
  echo "$reopened"
  check "$(verdict grep -q "SESSION RAN" <<<"$reopened")" "the session saved by the GUI reopens headless with the plug-in"
  check "$(verdict test -n "$(ardour_chunk_of "$session")" -a \
    "$(ardour_chunk_of "$work/session/reopened.ardour" 2>/dev/null)" = "$(ardour_chunk_of "$session")")" \
    "the reopened plug-in gives back the state chunk the GUI saved"
}
