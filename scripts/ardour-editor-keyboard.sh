#!/usr/bin/env bash
# Looks at the on-screen keyboard of the instrument's editor in Ardour 7's GUI
# (the VST2 plug-in, or the VST3 bundle), on a private headless X server
# (Xvfb): for each zoom the editor remembers (100 % and 125 %), Ardour opens
# the session of scripts/lib/ardour.sh and the plug-in's window; with the
# patch browser closed, then opened by a click on the header's Patches
# button, the Keyboard panel at the editor's foot must show its 14 white
# keys whole: of one width, and as far from the panel's left edge as from its
# right one.
# Screenshots of every step are left in the named folder (default:
# ardour-keyboard-shots in the build folder). Clicks go through the XTEST
# extension (scripts/lib/x11-window.py).
# Not part of CI: it needs Ardour 7 (Debian 12 package "ardour", installed
# with --no-install-recommends) and Xvfb.
# Prints a PASS or FAIL line per check; exits 1 when one failed.
#   scripts/ardour-editor-keyboard.sh <plugin.so|bundle.vst3> [build folder] [screenshot folder]
set -euo pipefail
source "$(dirname "$0")/lib/ardour.sh"
source "$(dirname "$0")/lib/ardour-gui.sh"
ardour_gui_start ardour-keyboard-shots "$@"
# The plug-in's user data (its remembered zoom) in Ardour's home here.
export XDG_DATA_HOME="$HOME/.local/share"
zoom_file="$XDG_DATA_HOME/Kestrune Audio/Quorvane RK-3/Editor Zoom.txt"
mkdir -p "$(dirname "$zoom_file")"

# The editor at 100 %: 1200 x 760, the Keyboard panel (352 x 138) centred at
# its foot, the header's Patches button centred at (1061, 20).
scaled() { python3 -c "import sys; print(int($1 * $2 + 0.5))"; }

# keyboard_whole <zoom>: prints what the panel shows; true when its white
# keys are whole.
keyboard_whole() {
  local zoom=$1 runs
  runs=$(x11 whiteruns $((editor_x + $(scaled 424 "$zoom"))) $((editor_y + $(scaled 622 "$zoom"))) \
    "$(scaled 352 "$zoom")" "$(scaled 138 "$zoom")")
  echo "gaps and white key widths: $runs"
  python3 - "$runs" <<'PY'
import sys
left, right, *widths = (int(v) for v in sys.argv[1].split())
sys.exit(0 if len(widths) == 14 and min(widths) * 10 >= max(widths) * 8 and abs(left - right) <= 4 else 1)
PY
}

for zoom in 1 1.25; do
  echo "$zoom" >"$zoom_file"
  editor_width=$(scaled 1200 "$zoom") editor_height=$(scaled 760 "$zoom")
  label=$(scaled 100 "$zoom")
  /usr/bin/ardour -n -a "$session" >"$shots/ardour-$label.out" 2>"$shots/ardour-$label.err" &
  ardour_pid=$!
  waits_for 120 has_window "$main_title" || true
  sleep 3
  act click $mix_button
  sleep 2
  act click $plugin_entry 2
  waits_for 60 find_editor || true
  sleep 4
  shot "$label-1-editor"
  check "$(verdict find_editor)" "at $label % the editor is shown at $editor_width x $editor_height"
  seen=$(keyboard_whole "$zoom") && verdict=PASS || verdict=FAIL
  check "$verdict" "at $label % the keyboard shows whole in its panel ($seen; $label-1-editor.png)"

  act click $((editor_x + $(scaled 1061 "$zoom"))) $((editor_y + $(scaled 20 "$zoom")))
  sleep 3
  shot "$label-2-patch-browser"
  seen=$(keyboard_whole "$zoom") && verdict=PASS || verdict=FAIL
  check "$verdict" "with the patch browser open too ($seen; $label-2-patch-browser.png)"

  kill "$ardour_pid"
  wait "$ardour_pid" 2>/dev/null || true
  ardour_pid=""
done
echo "screenshots: $shots"
ardour_finish
