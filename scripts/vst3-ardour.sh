#!/usr/bin/env bash
# Loads the VST3 bundle in a real Linux host, headless, and plays a note
# through it: Ardour 7 (Debian 12 package "ardour", not installed by
# install-deps.sh). Its VST3 scanner reads the bundle (scripts/vst3-scan.sh);
# then Ardour's Lua session tool makes a session on the dummy audio backend,
# puts the plug-in on a MIDI track, sends a note-on and reads the track's
# peak meter. The plug-in finds its engine library through PROGRAMFILES, as
# it does when installed. Fails when the scan finds no plug-in, the track
# cannot be made, or (with --expect-sound) the note stays silent.
#   PROGRAMFILES=<root> scripts/vst3-ardour.sh <bundle.vst3> [--expect-sound]
set -euo pipefail
bundle=${1:?usage: $0 <bundle.vst3> [--expect-sound]}
expect_sound=${2:-}
lib=/usr/lib/ardour7
if [ ! -x "$lib/ardour-vst3-scanner" ] || [ ! -x "$lib/luasession" ]; then
  echo "Ardour 7 is missing: apt-get install --no-install-recommends ardour" >&2
  exit 2
fi
if [ ! -d "$bundle" ]; then
  echo "no VST3 bundle at $bundle" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.vst3"
cp -r "$bundle" "$work/home/.vst3/"
# An old time stamp on the copy, so that Ardour takes the scanner's cache as
# up to date (it compares the cache's time with the module's).
find "$work/home/.vst3" -exec touch -d "2020-01-01 00:00:00" {} +
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config"
export LD_LIBRARY_PATH="$lib"
export ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH="$lib"

scan=$(timeout 120 "$lib/ardour-vst3-scanner" -f -v "$work/home/.vst3/$(basename "$bundle")" 2>&1 || true)
echo "$scan"
name=$(sed -n 's/.*<VST3Info [^>]* name="\([^"]*\)".*/\1/p' <<<"$scan" | head -n 1)
if [ -z "$name" ]; then
  echo "the scanner found no VST3 plug-in" >&2
  exit 1
fi

cat >"$work/play.lua" <<'LUA'
AudioEngine:set_backend("None (Dummy)", "", "")
local session = create_session(os.getenv("SESSION_DIR"), "vst3-check", 48000)
assert(session, "no session")
local info = ARDOUR.LuaAPI.new_plugin_info(os.getenv("PLUGIN_NAME"), ARDOUR.PluginType.VST3)
assert(not info:isnil(), "Ardour does not list the plug-in")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, info, nil, nil, 1, "synth",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front()
print("track", track:name(), "instrument", track:nth_plugin(0):name())
local function level()
  local peak = 0
  for _ = 1, 10 do
    ARDOUR.LuaAPI.usleep(50000)
    peak = math.max(peak, track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak))
  end
  return peak
end
local before = level()
local parser = ARDOUR.RawMidiParser()
for _, byte in ipairs({0x90, 69, 100}) do
  if parser:process_byte(byte) then
    track:to_track():to_midi_track():write_immediate_event(Evoral.EventType.MIDI_EVENT,
      parser:buffer_size(), parser:midi_buffer())
  end
end
local after = level()
print("meter before the note", before, "after", after)
print(after > before and "NOTE PLAYED" or "SILENT")
print("SESSION RAN")
LUA
# The first start in a new home only sets up Ardour's configuration; the
# plug-in list is read from the second start on.
echo 'print("configured")' >"$work/first.lua"
timeout 120 "$lib/luasession" "$work/first.lua" >/dev/null 2>&1 || true
out=$(SESSION_DIR="$work/session" PLUGIN_NAME="$name" timeout 120 "$lib/luasession" "$work/play.lua" 2>&1 || true)
echo "$out"
grep -q "SESSION RAN" <<<"$out"
if [ "$expect_sound" = "--expect-sound" ]; then
  grep -q "NOTE PLAYED" <<<"$out"
fi
