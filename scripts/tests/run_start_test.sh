#!/usr/bin/env bash
# The start logic of scripts/run.sh (scripts/lib/start.sh) on both kinds of
# machine, with the build's programs:
# - with a display (run under scripts/with-xvfb.sh): the standalone program
#   starts, shows its window, and SIGINT ends it with its settings saved under
#   a temporary XDG_CONFIG_HOME;
# - without DISPLAY, and with a DISPLAY whose server does not answer: the demo
#   plays through the plug-in: its four notes sound at their pitches, and its
#   WAV file holds the melody;
# - with a plug-in that cannot run the patch: the demo ends with an error.
#   run_start_test.sh <start.sh> <standalone> <demo> <plug-in .so> <stage root>
set -uo pipefail
start=$1
standalone=$2
demo=$3
plugin=$4
export PROGRAMFILES=$5

# The programs load the system's audio libraries, whose allocations at exit
# cannot be attributed: no leak check under AddressSanitizer.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-run-start.XXXXXX")
program=""
cleanup() {
  if [ -n "$program" ] && kill -0 "$program" 2>/dev/null; then kill -KILL "$program"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
passed=0
failed=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}

# --- With a display: the standalone program -------------------------------
if [ -z "${DISPLAY:-}" ]; then
  echo "run_start_test: no DISPLAY (ctest runs it under scripts/with-xvfb.sh)" >&2
  exit 1
fi
export XDG_CONFIG_HOME="$tmp/config"
settings="$XDG_CONFIG_HOME/Kestrune Audio/quorvane_rk3_standalone/Settings/Standalone Settings.json"
"$start" "$standalone" "$demo" "$plugin" "$tmp/unused.wav" >"$tmp/standalone.log" 2>&1 &
program=$!
shown=false
for _ in $(seq 1 1200); do  # up to 120 s (sanitizer builds start slowly)
  if xwininfo -root -tree 2>/dev/null | grep -q '"Quorvane RK-3"'; then
    shown=true
    break
  fi
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
check "the standalone program's window appears" $shown
check "the start logic names the standalone program" \
  grep -q "display $DISPLAY present: starting the standalone program" "$tmp/standalone.log"
check "no settings file before the program quits" test ! -e "$settings"
kill -INT "$program" 2>/dev/null
status=124
for _ in $(seq 1 600); do  # up to 60 s
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program"
    status=$?
    break
  fi
  sleep 0.1
done
program=""
check "SIGINT ends the standalone program normally (status $status)" test "$status" -eq 0
check "the standalone program saved its settings under XDG_CONFIG_HOME" test -s "$settings"
check "the demo did not run" test ! -e "$tmp/unused.wav"

# --- Without a display: the demo ----------------------------------------------
# What the user gets: the demo's four notes (60, 64, 67, 72: C4 E4 G4 C5) each
# within 1 % of its equal-tempered pitch and peaking above -30 dBFS, as the
# demo prints them ("note expected-Hz measured-Hz peak-dBFS rms"), and a WAV
# file of the whole melody (2 s at 48 kHz, 16-bit stereo) that is not silent.
notes_sound() {  # notes_sound <log>
  awk 'BEGIN { split("60 64 67 72", keys, " "); n = 0 }
       $1 ~ /^[0-9]+$/ && NF == 5 {
         n++
         expected = 440 * 2 ^ (($1 - 69) / 12)
         number = "^-?[0-9]+[.][0-9]+$"  # a "-inf" or "nan" is no level or pitch
         if ($1 != keys[n] || $3 !~ number || $4 !~ number || $3 + 0 < expected * 0.99 ||
             $3 + 0 > expected * 1.01 || !($4 + 0 > -30)) {
           print "note " $1 ": " $3 " Hz (expected " expected "), peak " $4 " dBFS" > "/dev/stderr"
           bad = 1
         }
       }
       END { exit (n == 4 && !bad) ? 0 : 1 }' "$1"
}
wav_holds_melody() {  # wav_holds_melody <wav>
  [ "$(stat -c %s "$1")" -eq $((44 + 96000 * 4)) ] &&
    [ "$(tail -c +45 "$1" | tr -d '\000' | wc -c)" -gt 100000 ]
}
demo_path() {  # demo_path <name> <expected line> <env arguments...>
  local name=$1 line=$2
  shift 2
  env "$@" "$start" "$standalone" "$demo" "$plugin" "$tmp/$name.wav" >"$tmp/$name.log" 2>&1
  local status=$?
  check "$name: the demo ends normally (status $status)" test "$status" -eq 0
  check "$name: the start logic says why it plays the demo" grep -q "$line" "$tmp/$name.log"
  check "$name: the demo played through the plug-in" grep -q "VST2 plug-in" "$tmp/$name.log"
  check "$name: the four notes sound at their pitches" notes_sound "$tmp/$name.log"
  check "$name: the demo says so" grep -q "all 4 notes sounded at their pitches" "$tmp/$name.log"
  check "$name: the WAV file holds the melody" wav_holds_melody "$tmp/$name.wav"
}
demo_path no-display "no display: playing the demo" -u DISPLAY
demo_path silent-display "does not answer: playing the demo instead" DISPLAY=:4093

# A plug-in that never runs the patch (no product folder: no scripts) makes
# the demo end with an error instead of playing silence.
mkdir -p "$tmp/empty-root"
env -u DISPLAY PROGRAMFILES="$tmp/empty-root" "$start" "$standalone" "$demo" "$plugin" \
  "$tmp/no-patch.wav" >"$tmp/no-patch.log" 2>&1
status=$?
check "no-patch: the demo fails (status $status)" test "$status" -eq 1
check "no-patch: the demo says the patch never ran" \
  grep -q "did not run the patch" "$tmp/no-patch.log"
check "no-patch: no melody was played" test ! -e "$tmp/no-patch.wav"

for log in "$tmp"/*.log; do
  if [ "$failed" -ne 0 ]; then
    echo "--- $log" >&2
    tail -n 20 "$log" >&2
  fi
done
echo "run_start_test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
