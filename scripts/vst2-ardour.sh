#!/usr/bin/env bash
# Loads the VST2 instrument in a real Linux host, headless, and checks that a
# session keeps it: Ardour 7 (Debian 12 package "ardour", not installed by
# install-deps.sh). The product folder is installed from the build folder
# (cmake --install --component product) into a temporary root that
# PROGRAMFILES names, as scripts/install-vst2.sh installs it for a user.
# Ardour's VST2 scanner opens the library and reads its identity; then
# Ardour's Lua session tool makes a session on the dummy audio backend with
# the plug-in on a MIDI track and saves it; the saved state gets a one-voice
# patch (bench/patches/b_one_voice.llon), as a host restores a song; a second
# run plays a note, lowers Output Gain, plays again (quieter) and saves; a
# third reopens the session, reads the parameter back, plays a note and saves
# a snapshot, whose plug-in state must equal the saved one.
# Prints a PASS or FAIL line per check; exits 1 when one failed.
#   scripts/vst2-ardour.sh <plugin.so> [build folder]
# The build folder defaults to the one holding the plug-in (the folder with
# CMakeCache.txt above it).
set -euo pipefail
plugin=${1:?usage: $0 <plugin.so> [build folder]}
build=${2:-}
if [ -z "$build" ]; then
  build=$(cd "$(dirname "$plugin")" && pwd)
  while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "no build folder (CMakeCache.txt) above $plugin; name it: $0 <plugin.so> <build folder>" >&2
  exit 2
fi
source "$(dirname "$0")/lib/ardour.sh"
ardour_require ardour-vst-scanner
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() { # check <PASS|FAIL> <what>
  echo "$1: $2"
  if [ "$1" = FAIL ]; then failures=$((failures + 1)); fi
}
verdict() { # verdict <condition...>: PASS when the command succeeds
  if "$@"; then echo PASS; else echo FAIL; fi
}

# The product folder under a temporary install root.
root=$(sed -n 's/^QUORVANE_INSTALL_ROOT:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/install" cmake --install "$build" --component product >/dev/null
export PROGRAMFILES="$work/install${root:-/opt}"
product="$PROGRAMFILES/Kestrune Audio/Quorvane RK-3"
check "$(verdict test -f "$product/support.lua")" "product folder installed at $product"

mkdir -p "$work/home/.lxvst"
cp "$plugin" "$work/home/.lxvst/plugin.so"
# An old time stamp on the copy, so that Ardour takes the scanner's cache as
# up to date (it compares the cache's time with the module's).
touch -d "2020-01-01 00:00:00" "$work/home/.lxvst/plugin.so"
export HOME="$work/home" LXVST_PATH="$work/home/.lxvst"
ardour_environment

scan=$(timeout 120 "$ardour_lib/ardour-vst-scanner" -f -v "$work/home/.lxvst/plugin.so" 2>&1 || true)
echo "$scan"
name=$(sed -n 's/.*<VST2Info [^>]* name="\([^"]*\)".*/\1/p' <<<"$scan" | head -n 1)
check "$(verdict test -n "$name")" "the scanner finds the plug-in (\"$name\")"
if [ -z "$name" ]; then exit 1; fi

# Output Gain, a host parameter the product scripts name; away from its
# default (0.5, unity: a square-law knob, so 0.25 is 12 dB quieter).
parameter="Output Gain" value=0.25
session_step() { # session_step <create|play|reopen>: prints what the session printed
  STEP=$1 SESSION_DIR="$work/session" PLUGIN_NAME="$name" PLUGIN_TYPE=LXVST \
    PARAMETER_NAME="$parameter" PARAMETER_VALUE="$value" \
    timeout 120 "$ardour_lib/luasession" "$(dirname "$0")/lib/ardour-session-state.lua" 2>&1 || true
}
# The first start in a new home only sets up Ardour's configuration.
echo 'print("configured")' >"$work/first.lua"
timeout 120 "$ardour_lib/luasession" "$work/first.lua" >/dev/null 2>&1 || true

# The plug-in's state in a saved session file: the text of its chunk.
chunk_of() { tr -d '\n' <"$1" | grep -o '<chunk[^>]*>[^<]*</chunk>' | head -n 1; }
parameter_of() { sed -n 's/^PARAMETER //p' <<<"$1" | head -n 1; }
audio_of() { sed -n 's/^AUDIO //p' <<<"$1" | sed -n "${2}p"; }

created=$(session_step create)
echo "$created"
saved="$work/session/plugin-check.ardour"
check "$(verdict test -n "$(chunk_of "$saved" 2>/dev/null)")" "a new session with the plug-in holds its state chunk"
# The default patch has nothing patched: the session gets a one-voice patch
# (MIDI to CV into oscillators, filter, envelope and amplifier) as the
# plug-in's state, the way a host restores a saved song.
patch="$(dirname "$0")/../bench/patches/b_one_voice.llon"
encoded=$( (printf 'QRK3STATE 1 %s\n' "$(wc -c <"$patch")"; cat "$patch") | base64 -w0)
python3 - "$saved" "$encoded" <<'PY'
import re, sys
path, encoded = sys.argv[1], sys.argv[2]
text = open(path).read()
text, count = re.subn(r'(<chunk[^>]*>)[^<]*(</chunk>)', lambda m: m.group(1) + encoded + m.group(2), text, count=1)
open(path, 'w').write(text)
sys.exit(0 if count == 1 else 1)
PY

first=$(session_step play)
echo "$first"
check "$(verdict test "$(grep -c "NOTE PLAYED" <<<"$first")" = 2)" "the restored voice plays a note, before and after the parameter change"
default=$(sed -n 's/^DEFAULT //p' <<<"$first" | head -n 1)
check "$(verdict test "$(parameter_of "$first")" = "$(printf '%.4f' "$value")" -a \
  "$default" != "$(printf '%.4f' "$value")")" \
  "$parameter set to $value through the host, away from its default $default (reads $(parameter_of "$first"))"
loud=$(audio_of "$first" 1) quiet=$(audio_of "$first" 2)
check "$(verdict python3 -c "import sys; sys.exit(0 if float('$loud') - float('$quiet') > 6 else 1)")" \
  "the lower $parameter makes the note quieter ($loud -> $quiet dBFS)"

second=$(session_step reopen)
echo "$second"
check "$(verdict grep -q "SESSION RAN" <<<"$second")" "the saved session reopens with the plug-in"
check "$(verdict test "$(parameter_of "$second")" = "$(parameter_of "$first")")" \
  "$parameter comes back as $(parameter_of "$first") (reads $(parameter_of "$second"))"
reopened="$work/session/reopened.ardour"
check "$(verdict test -n "$(chunk_of "$reopened" 2>/dev/null)" -a \
  "$(chunk_of "$reopened" 2>/dev/null)" = "$(chunk_of "$saved" 2>/dev/null)")" \
  "the reopened plug-in gives back the same state chunk"
again=$(audio_of "$second" 1)
# Peaks vary by a few dB from note to note (an LFO sweeps the filter); the
# restored gain keeps the note well below the one at the default gain.
check "$(verdict python3 -c "import sys; sys.exit(0 if float('$loud') - 6 > float('$again') > -60 else 1)")" \
  "a note plays in the reopened session at the saved lower gain ($again dBFS; $loud at the default)"

# The product folder was found: none of the messages of a plug-in without it.
log="$scan$created$first$second"
check "$(verdict test -z "$(grep -E "product folder not found|script API failed|module '[a-z_]+' not found" <<<"$log")")" \
  "no product-folder or script-loading errors"

if [ "$failures" -gt 0 ]; then
  echo "FAIL: $failures check(s) failed"
  exit 1
fi
echo "PASS: all checks passed"
