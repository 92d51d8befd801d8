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
dofile(os.getenv("ARDOUR_CHECK_LUA") .. "/ardour-note.lua")
play_note(track)
print("SESSION RAN")
