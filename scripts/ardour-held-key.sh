#!/usr/bin/env bash
# Holds a key of the on-screen keyboard in the instrument's editor in Ardour
# 7's GUI (the VST2 plug-in, or the VST3 bundle) and takes the plug-in window
# away under the held mouse button, as a musician may: on a private headless
# X server (Xvfb) with a window manager (openbox), Ardour opens the session
# of scripts/lib/ardour.sh (the one-voice patch) on a JACK server of its own
# (dummy driver) and the plug-in's window. In each round the left button is
# pressed on the Keyboard panel's first white key (XTEST) and held; the
# window is closed as the window manager's close button does
# (WM_DELETE_WINDOW: Ardour hides it, the editor stays open), or in the
# second round minimised (openbox minimises Ardour's main window with it);
# the button is let go while the window is away.
# Ardour's master output is recorded (jack_rec): the held key must sound,
# and 2 s after the release the output must be silent (peak below -60 dBFS
# for 3 s). The window is then brought back (a double click on the plug-in's
# mixer entry, or the window manager's restore) and the key must show up, as
# before the press.
# Screenshots of every step are left in the named folder (default:
# ardour-held-key-shots in the build folder), with the recordings.
# Not part of CI: it needs Ardour 7 (Debian 12 package "ardour", installed
# with --no-install-recommends), Xvfb, openbox and JACK (jackd, jack_rec).
# When its JACK server does not answer within 10 s it ends at once with
# jackd's log (scripts/lib/jack.sh).
# Prints a PASS or FAIL line per check; exits 1 when one failed.
#   scripts/ardour-held-key.sh <plugin.so|bundle.vst3> [build folder] [screenshot folder]
set -euo pipefail
source "$(dirname "$0")/lib/ardour.sh"
source "$(dirname "$0")/lib/ardour-gui.sh"
source "$(dirname "$0")/lib/jack.sh"
for tool in openbox jackd jack_rec jack_lsp; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (apt-get install --no-install-recommends openbox jackd2)" >&2
    exit 2
  fi
done
ardour_gui_start ardour-held-key-shots "$@"
jack_pid="" wm_pid=""
held_key_cleanup() {
  if [ -n "$ardour_pid" ] && kill -0 "$ardour_pid" 2>/dev/null; then
    kill "$ardour_pid"
    wait "$ardour_pid" 2>/dev/null || true
  fi
  ardour_pid=""
  jack_stop
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  ardour_gui_cleanup
}
trap held_key_cleanup EXIT

# A JACK server of this run only (its own name), and Ardour on it instead of
# the dummy backend.
export JACK_DEFAULT_SERVER="quorvane-held-key-$$"
jack_start "$shots/jackd.log" --no-realtime -d dummy -r 48000 -p 1024 || exit 1
python3 - "$XDG_CONFIG_HOME/ardour7/config" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path).read()
text = re.sub(r'<State backend="None \(Dummy\)"[^>]*>',
              '<State backend="JACK" driver="" device="" input-device="" output-device="" '
              'sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" '
              'output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" '
              'midi-option="" lru="1">', text)
open(path, "w").write(text)
PY
openbox >"$shots/openbox.log" 2>&1 &
wm_pid=$!

# record <name> <seconds>: records Ardour's master output into <name>.wav in
# the screenshot folder; prints its peak and RMS levels ("peak -6.0 dBFS, RMS
# -17.7 dBFS").
# The JACK clients get a bounded time: a server that stops answering fails
# the checks instead of holding the script.
master_ports() { timeout -k 1 10 jack_lsp | grep -E '^[^:]+:Master/audio_out [12]$'; }
record() {
  local ports=()
  mapfile -t ports < <(master_ports)
  timeout -k 1 $(($2 + 10)) jack_rec -f "$shots/$1.wav" -d "$2" -b 16 "${ports[@]}" >/dev/null 2>&1 || true
  python3 - "$shots/$1.wav" <<'PY'
import array, math, sys, wave
try:
    with wave.open(sys.argv[1]) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
except (OSError, EOFError, wave.Error):
    samples = array.array("h")
db = lambda v: 20 * math.log10(v / 32768) if v > 0 else -200.0
peak = max((abs(v) for v in samples), default=0)
rms = math.sqrt(sum(v * v for v in samples) / len(samples)) if samples else 0.0
print(f"peak {db(peak):.1f} dBFS, RMS {db(rms):.1f} dBFS over {len(samples) // 2} frames")
PY
}
# peak_above and peak_below <levels> <dBFS>: the recorded peak against a
# threshold.
peak_of() { cut -d ' ' -f 2 <<<"$1"; }
peak_above() { python3 -c "import sys; sys.exit(0 if float('$(peak_of "$1")') > $2 else 1)"; }
peak_below() { python3 -c "import sys; sys.exit(0 if float('$(peak_of "$1")') < $2 else 1)"; }

# Ardour's main window (centred by the window manager) holds the mixer's Mix
# button and the plug-in's entry at its layout's places.
/usr/bin/ardour -n -a "$session" >"$shots/ardour.out" 2>"$shots/ardour.err" &
ardour_pid=$!
any_window() { test -n "$(x11 list)"; }
waits_for 120 any_window || true
sleep 3
# The session was made on the dummy backend: a dialog tells of the new
# device first.
if ! has_window "$main_title"; then
  shot 0-device-dialog
  act key Return
fi
waits_for 120 has_window "$main_title" || true
sleep 3
read -r _ main_x main_y _ < <(window_named "$main_title") || true
check "$(verdict has_window "$main_title")" "Ardour's GUI opens the session on JACK"
at() { # at <x> <y> of the main window's layout: prints the screen point
  echo "$((main_x + $1)) $((main_y + $2))"
}
act click $(at $mix_button)
sleep 2
act click $(at $plugin_entry) 2
waits_for 60 title_bar_painted || true
sleep 2
shot 1-editor
check "$(verdict title_bar_painted)" "the plug-in window opens with the editor (1-editor.png)"
window=$(window_named "$editor_title" | cut -d ' ' -f 1)

# The Keyboard panel (at 424, 622 in the editor) and its first white key.
key_point() { echo "$((editor_x + 444)) $((editor_y + 705))"; }
key_look() { find_editor && x11 digest $((editor_x + 437)) $((editor_y + 697)) 14 16; }
# Away from the keys, over the racks (nothing there reacts to the pointer).
pointer_away() { act move $((editor_x + 900)) $((editor_y + 560)); }

# round <number> <close|minimise>
round() {
  local n=$1 how=$2 up down held after
  pointer_away
  sleep 1
  up=$(key_look)
  act press $(key_point)
  sleep 1.5
  shot "$n-1-key-held"
  down=$(key_look)
  held=$(record "$n-held" 1)
  check "$(verdict peak_above "$held" -40)" "$how: the held key sounds ($held)"
  check "$(verdict test "$down" != "$up")" "$how: the held key shows down ($n-1-key-held.png)"

  act "$how" "$window"
  waits_for 20 no_window "$editor_title" || true
  shot "$n-2-window-gone"
  check "$(verdict no_window "$editor_title")" "$how: the plug-in window goes away with the key held ($n-2-window-gone.png)"
  act move 800 20
  act release
  sleep 2
  after=$(record "$n-after-release" 3)
  check "$(verdict peak_below "$after" -60)" \
    "$how: 2 s after the release the output is silent ($after; $n-after-release.wav)"

  if [ "$how" = close ]; then act click $(at $plugin_entry) 2; else act restore "$window"; fi
  waits_for 60 title_bar_painted || true
  pointer_away
  sleep 2
  shot "$n-3-window-back"
  check "$(verdict test "$(key_look)" = "$up")" "$how: the window comes back with the key up ($n-3-window-back.png)"
  # A key left down ends with a click on it, for the next round.
  if [ "$(key_look)" != "$up" ]; then
    act click $(key_point)
    pointer_away
    sleep 2
  fi
}
round 2 close
round 3 minimise

check "$(verdict ardour_runs)" "Ardour still runs"
echo "screenshots and recordings: $shots"
ardour_finish
