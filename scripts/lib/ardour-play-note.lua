-- Run by Ardour 7's luasession: a session on the dummy audio backend, the
-- plug-in PLUGIN_NAME (of type PLUGIN_TYPE: LXVST or VST3) on a MIDI track,
-- a note-on, and the track's audio peak before and after it.
dofile(os.getenv("ARDOUR_CHECK_LUA") .. "/ardour-track.lua")
AudioEngine:set_backend("None (Dummy)", "", "")
local session = create_session(os.getenv("SESSION_DIR"), "plugin-check", 48000)
assert(session, "no session")
local track = new_synth_track()
print("track", track:name(), "instrument", track:nth_plugin(0):name())
play_note(track)
print("SESSION RAN")
