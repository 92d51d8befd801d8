-- Loaded by the Ardour check scripts (run by Ardour 7's luasession):
-- play_note(track) sends a note-on to the track's instrument and prints the
-- peak of the track's audio before and after it (in dBFS; a MIDI track's
-- meter lists its MIDI channel first, which shows the note's velocity, not
-- sound), then "NOTE PLAYED" when the audio rose above -60 dBFS, else "SILENT".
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
  local parser = ARDOUR.RawMidiParser()
  for _, byte in ipairs({0x90, 69, 100}) do
    if parser:process_byte(byte) then
      track:to_track():to_midi_track():write_immediate_event(Evoral.EventType.MIDI_EVENT,
        parser:buffer_size(), parser:midi_buffer())
    end
  end
  local after = audio_peak()
  print(string.format("audio peak before the note %.1f dBFS, after %.1f dBFS", before, after))
  print(string.format("AUDIO %.1f", after))
  print((after > before and after > -60) and "NOTE PLAYED" or "SILENT")
end
