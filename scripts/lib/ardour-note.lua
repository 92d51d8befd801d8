-- Loaded by the Ardour check scripts (run by Ardour 7's luasession):
-- play_note(track) sends a note-on to the track's instrument and prints its
-- peak meter before and after, then "NOTE PLAYED" or "SILENT".
function play_note(track)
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
end
