# Shared by the scripts that check a plug-in in Ardour 7 run headless
# (Debian 12 package "ardour", installed by install-deps.sh). Source it.
ardour_lib=/usr/lib/ardour7
ardour_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Exits with 2 and a hint when one of the named Ardour tools is missing.
ardour_require() {
  local tool
  for tool in "$@" luasession; do
    if [ ! -x "$ardour_lib/$tool" ]; then
      echo "Ardour 7 is missing: apt-get install --no-install-recommends ardour" >&2
      exit 2
    fi
  done
}

# ardour_build_folder <plug-in> [build folder]: prints the build folder, by
# default the one holding the plug-in (the folder with CMakeCache.txt above
# it); exits with 2 when there is none.
ardour_build_folder() {
  local build=${2:-}
  if [ -z "$build" ]; then
    build=$(cd "$(dirname "$1")" && pwd)
    while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
  fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "no build folder (CMakeCache.txt) above $1; name it as the second argument" >&2
    exit 2
  fi
  echo "$build"
}

# One PASS or FAIL line per check; ardour_failures counts the failed ones.
ardour_failures=0
check() { # check <PASS|FAIL> <what>
  echo "$1: $2"
  if [ "$1" = FAIL ]; then ardour_failures=$((ardour_failures + 1)); fi
}
verdict() { # verdict <condition...>: PASS when the command succeeds
  if "$@"; then echo PASS; else echo FAIL; fi
}
# Prints the closing line; exits 1 when a check failed.
ardour_finish() {
  if [ "$ardour_failures" -gt 0 ]; then
    echo "FAIL: $ardour_failures check(s) failed"
    exit 1
  fi
  echo "PASS: all checks passed"
}

# ardour_install_product <build folder> <work folder>: installs the build's
# product folder (cmake --install --component product) under a temporary
# root, as a user installs it, and exports PROGRAMFILES naming that root, so
# that the plug-in finds its scripts and the engine library there.
ardour_install_product() {
  local root
  root=$(sed -n 's/^QUORVANE_INSTALL_ROOT:PATH=//p' "$1/CMakeCache.txt")
  DESTDIR="$2/install" cmake --install "$1" --component product >/dev/null
  export PROGRAMFILES="$2/install${root:-/opt}"
  local product="$PROGRAMFILES/Kestrune Audio/Quorvane RK-3"
  check "$(verdict test -f "$product/support.lua" -a -f "$product/bin64/Quorvane RK-3 Shared.bin")" \
    "product folder installed at $product"
}

# ardour_home <work folder>: Ardour's home, configuration and cache in the
# work folder, and its search paths.
ardour_home() {
  mkdir -p "$1/home"
  export HOME="$1/home" XDG_CACHE_HOME="$1/home/.cache" XDG_CONFIG_HOME="$1/home/.config"
  export LD_LIBRARY_PATH="$ardour_lib"
  export ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
  export ARDOUR_DLL_PATH="$ardour_lib"
  # Where the session scripts find the pieces they share.
  export ARDOUR_CHECK_LUA="$ardour_scripts"
}

# ardour_vst2_scan <plug-in.so> <work folder>: copies the plug-in where
# Ardour looks for VST2 plug-ins (LXVST_PATH) and runs Ardour's VST2 scanner
# on it; sets ardour_scan (what the scanner printed) and ardour_name (the
# plug-in's name, empty when it was not found). One check line.
ardour_vst2_scan() {
  mkdir -p "$2/home/.lxvst"
  cp "$1" "$2/home/.lxvst/plugin.so"
  # An old time stamp on the copy, so that Ardour takes the scanner's cache as
  # up to date (it compares the cache's time with the module's).
  touch -d "2020-01-01 00:00:00" "$2/home/.lxvst/plugin.so"
  export LXVST_PATH="$2/home/.lxvst"
  ardour_scan=$(timeout 120 "$ardour_lib/ardour-vst-scanner" -f -v "$2/home/.lxvst/plugin.so" 2>&1 || true)
  ardour_name=$(sed -n 's/.*<VST2Info [^>]* name="\([^"]*\)".*/\1/p' <<<"$ardour_scan" | head -n 1)
  check "$(verdict test -n "$ardour_name")" "the scanner finds the plug-in (\"$ardour_name\")"
}

# ardour_vst3_scan <bundle.vst3> <work folder>: copies the bundle where
# Ardour looks for VST3 plug-ins (~/.vst3) and runs Ardour's VST3 scanner on
# it; sets ardour_scan and ardour_name as ardour_vst2_scan does. One check
# line.
ardour_vst3_scan() {
  mkdir -p "$2/home/.vst3"
  cp -r "$1" "$2/home/.vst3/"
  find "$2/home/.vst3" -exec touch -d "2020-01-01 00:00:00" {} +
  ardour_scan=$(timeout 120 "$ardour_lib/ardour-vst3-scanner" -f -v "$2/home/.vst3/$(basename "$1")" 2>&1 || true)
  ardour_name=$(sed -n 's/.*<VST3Info [^>]* name="\([^"]*\)".*/\1/p' <<<"$ardour_scan" | head -n 1)
  check "$(verdict test -n "$ardour_name")" "the scanner finds the plug-in (\"$ardour_name\")"
}

# ardour_session_step <work folder> <plug-in name> <LXVST|VST3> <create|play|reopen>:
# runs the session script (ardour-session-state.lua) headless on the session
# <work folder>/session; prints what it printed.
ardour_parameter="Output Gain"
ardour_parameter_value=0.25
ardour_session_step() {
  STEP=$4 SESSION_DIR="$1/session" PLUGIN_NAME="$2" PLUGIN_TYPE="$3" \
    PARAMETER_NAME="$ardour_parameter" PARAMETER_VALUE="$ardour_parameter_value" \
    timeout 120 "$ardour_lib/luasession" "$ardour_scripts/ardour-session-state.lua" 2>&1 || true
}

# The plug-in's state in a saved session file: the text of its chunk.
ardour_chunk_of() { tr -d '\n' <"$1" | grep -o '<chunk[^>]*>[^<]*</chunk>' | head -n 1; }
# The bytes of that chunk (for a VST3 plug-in, a preset stream around them).
ardour_patch_of() { ardour_chunk_of "$1" | sed 's/<[^>]*>//g' | base64 -d 2>/dev/null; }

# ardour_make_session <work folder> <plug-in name> <LXVST|VST3>: a session
# (<work folder>/session/plugin-check.ardour) with the plug-in on a MIDI track
# named "synth", saved; the saved state then gets a one-voice patch
# (bench/patches/b_one_voice.llon; the default patch has nothing patched and
# is silent) under the name "One Voice", as a host restores a song. Sets
# ardour_created (what the session printed). One check line each.
ardour_make_session() {
  local work=$1 name=$2 type=$3
  # The first start in a new home only sets up Ardour's configuration; the
  # plug-in list is read from the second start on.
  echo 'print("configured")' >"$work/first.lua"
  timeout 120 "$ardour_lib/luasession" "$work/first.lua" >/dev/null 2>&1 || true

  ardour_created=$(ardour_session_step "$work" "$name" "$type" create)
  echo "$ardour_created"
  local saved="$work/session/plugin-check.ardour"
  check "$(verdict test -n "$(ardour_chunk_of "$saved" 2>/dev/null)")" "a new session with the plug-in holds its state chunk"
  # The engine's state: its magic line, then the patch (MIDI to CV into
  # oscillators, filter, envelope and amplifier) and the name the editor
  # shows.
  local patch="$ardour_scripts/../../bench/patches/b_one_voice.llon"
  local name=$'patchName One Voice\n'
  (printf 'QRK3STATE 3 %s %s 0\n' "$(wc -c <"$patch")" "${#name}" && cat "$patch" &&
    printf '%s' "$name") >"$work/engine-state"
  local put
  put=$(python3 "$ardour_scripts/ardour-put-state.py" "$saved" "$type" "$work/engine-state" 2>&1) || true
  check "$(verdict test -z "$put")" "the one-voice patch is put into the saved plug-in state${put:+ ($put)}"
}

# ardour_session_checks <work folder> <plug-in name> <LXVST|VST3> <scan output>:
# the session of ardour_make_session; a second run plays a note, lowers
# Output Gain, plays again (quieter) and saves; a third reopens the session,
# reads the parameter back, plays a note and saves a snapshot, whose plug-in
# state must equal the saved one. One check line each.
ardour_session_checks() {
  local work=$1 name=$2 type=$3 scan=$4
  local parameter=$ardour_parameter value=$ardour_parameter_value
  session_step() { ardour_session_step "$work" "$name" "$type" "$1"; }
  chunk_of() { ardour_chunk_of "$1"; }
  parameter_of() { sed -n 's/^PARAMETER //p' <<<"$1" | head -n 1; }
  audio_of() { sed -n 's/^AUDIO //p' <<<"$1" | sed -n "${2}p"; }

  ardour_make_session "$work" "$name" "$type"
  local created=$ardour_created first second
  local saved="$work/session/plugin-check.ardour"

  first=$(session_step play)
  echo "$first"
  check "$(verdict test "$(grep -c "NOTE PLAYED" <<<"$first")" = 2)" "the restored voice plays a note, before and after the parameter change"
  local default
  default=$(sed -n 's/^DEFAULT //p' <<<"$first" | head -n 1)
  check "$(verdict test "$(parameter_of "$first")" = "$(printf '%.4f' "$value")" -a \
    "$default" != "$(printf '%.4f' "$value")")" \
    "$parameter set to $value through the host, away from its default $default (reads $(parameter_of "$first"))"
  local loud quiet
  loud=$(audio_of "$first" 1) quiet=$(audio_of "$first" 2)
  check "$(verdict python3 -c "import sys; sys.exit(0 if float('$loud') - float('$quiet') > 6 else 1)")" \
    "the lower $parameter makes the note quieter ($loud -> $quiet dBFS)"

  second=$(session_step reopen)
  echo "$second"
  check "$(verdict grep -q "SESSION RAN" <<<"$second")" "the saved session reopens with the plug-in"
  check "$(verdict test "$(parameter_of "$second")" = "$(parameter_of "$first")")" \
    "$parameter comes back as $(parameter_of "$first") (reads $(parameter_of "$second"))"
  local reopened="$work/session/reopened.ardour"
  check "$(verdict test -n "$(chunk_of "$reopened" 2>/dev/null)" -a \
    "$(chunk_of "$reopened" 2>/dev/null)" = "$(chunk_of "$saved" 2>/dev/null)")" \
    "the reopened plug-in gives back the same state chunk"
  check "$(verdict grep -aqF 'patchName One Voice' <(ardour_patch_of "$reopened"))" \
    "the reopened plug-in shows its patch's name (\"One Voice\")"
  local again
  again=$(audio_of "$second" 1)
  # Peaks vary by a few dB from note to note (an LFO sweeps the filter); the
  # restored gain keeps the note well below the one at the default gain.
  check "$(verdict python3 -c "import sys; sys.exit(0 if float('$loud') - 6 > float('$again') > -60 else 1)")" \
    "a note plays in the reopened session at the saved lower gain ($again dBFS; $loud at the default)"

  # The product folder was found: none of the messages of a plug-in without it.
  local log="$scan$created$first$second"
  check "$(verdict test -z "$(grep -E "product folder not found|script API failed|module '[a-z_]+' not found" <<<"$log")")" \
    "no product-folder or script-loading errors"
}
