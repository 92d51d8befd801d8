-- Run by Ardour 7's luasession: a session on the dummy audio backend, the
-- plug-in PLUGIN_NAME (of type PLUGIN_TYPE: LXVST or VST3) on a MIDI track,
-- a note-on, and the track's peak meter before and after it.
AudioEngine:set_backend("None (Dummy)", "", "")
local session = create_session(os.getenv("SESSION_DIR"), "plugin-check", 48000)
assert(session, "no session")
local info = ARDOUR.LuaAPI.new_plugin_info(os.getenv("PLUGIN_NAME"),
  ARDOUR.PluginType[os.getenv("PLUGIN_TYPE")])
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
