-- Loaded by the Ardour check scripts (run by Ardour 7's luasession).

-- A MIDI track named "synth" with the plug-in PLUGIN_NAME (of type
-- PLUGIN_TYPE: LXVST or VST3) as its instrument, in the open session.
function new_synth_track()
  local info = ARDOUR.LuaAPI.new_plugin_info(os.getenv("PLUGIN_NAME"),
    ARDOUR.PluginType[os.getenv("PLUGIN_TYPE")])
  assert(not info:isnil(), "Ardour does not list the plug-in")
  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, info, nil, nil, 1, "synth",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  return tracks:front()
end

-- Sends the MIDI bytes to the track's instrument at once.
function send_midi(track, bytes)
  local parser = ARDOUR.RawMidiParser()
  for _, byte in ipairs(bytes) do
    if parser:process_byte(byte) then
      track:to_track():to_midi_track():write_immediate_event(Evoral.EventType.MIDI_EVENT,
        parser:buffer_size(), parser:midi_buffer())
    end
  end
end

-- Sends a note-on and prints the peak of the track's audio before and after
-- it (in dBFS; a MIDI track's meter lists its MIDI channel first, which shows
-- the note's velocity, not sound), "AUDIO <peak after>", then "NOTE PLAYED"
-- when the audio rose above -60 dBFS, else "SILENT".
function play_note(track)
  local meter = track:peak_meter()
  local function audio_peak()
    local peak = -math.huge
    for _ = 1, 10 do
      ARDOUR.LuaAPI.usleep(50000)
      for channel = 1, 2 do
        peak = math.max(peak, meter:meter_level(channel, ARDOUR.MeterType.MeterPeak))
      end
    end
    return peak
  end
  local before = audio_peak()
  send_midi(track, {0x90, 69, 100})
  local after = audio_peak()
  print(string.format("audio peak before the note %.1f dBFS, after %.1f dBFS", before, after))
  print(string.format("AUDIO %.1f", after))
  print((after > before and after > -60) and "NOTE PLAYED" or "SILENT")
end
