#!/usr/bin/env bash
# Loads a VST2 instrument library in a real Linux host, headless, and plays a
# note through it: Ardour 7 (Debian 12 package "ardour", not installed by
# install-deps.sh). Its VST2 scanner opens the library and reads its
# identity; then Ardour's Lua session tool makes a session on the dummy audio
# backend, puts the plug-in on a MIDI track, sends a note-on and reads the
# track's peak meter. Fails when the scan finds no plug-in or the note stays
# silent.
#   scripts/vst2-ardour.sh <plugin.so>
set -euo pipefail
plugin=${1:?usage: $0 <plugin.so>}
lib=/usr/lib/ardour7
if [ ! -x "$lib/ardour-vst-scanner" ] || [ ! -x "$lib/luasession" ]; then
  echo "Ardour 7 is missing: apt-get install --no-install-recommends ardour" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.lxvst"
cp "$plugin" "$work/home/.lxvst/plugin.so"
export HOME="$work/home" LXVST_PATH="$work/home/.lxvst" LD_LIBRARY_PATH="$lib"
export ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH="$lib"

scan=$("$lib/ardour-vst-scanner" -f -v "$work/home/.lxvst/plugin.so" 2>&1)
echo "$scan"
name=$(sed -n 's/.*<VST2Info [^>]* name="\([^"]*\)".*/\1/p' <<<"$scan" | head -n 1)
if [ -z "$name" ]; then
  echo "the scanner found no VST2 plug-in" >&2
  exit 1
fi

cat >"$work/play.lua" <<'LUA'
AudioEngine:set_backend("None (Dummy)", "", "")
local session = create_session(os.getenv("SESSION_DIR"), "vst2-check", 48000)
assert(session, "no session")
local info = ARDOUR.LuaAPI.new_plugin_info(os.getenv("PLUGIN_NAME"), ARDOUR.PluginType.LXVST)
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
LUA
# The first start in a new home only sets up Ardour's configuration; the
# plug-in list is read from the second start on.
echo 'print("configured")' >"$work/first.lua"
timeout 120 "$lib/luasession" "$work/first.lua" >/dev/null 2>&1 || true
out=$(SESSION_DIR="$work/session" PLUGIN_NAME="$name" timeout 120 "$lib/luasession" "$work/play.lua" 2>&1 || true)
echo "$out"
grep -q "NOTE PLAYED" <<<"$out"
