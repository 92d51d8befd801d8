-- Run by Ardour 7's luasession, twice, on the dummy audio backend.
-- STEP=save: a session with the plug-in PLUGIN_NAME (type PLUGIN_TYPE) on a
-- MIDI track; its parameter PARAMETER_NAME set to PARAMETER_VALUE; a note;
-- the session saved. STEP=reopen: the saved session loaded again; the
-- parameter read back; a note; the session saved as snapshot "reopened" (so
-- the plug-in's state can be compared with the first save's).
-- Prints "DEFAULT <value>" (the parameter before it is set; save only),
-- "PARAMETER <value>", "NOTE PLAYED" or "SILENT", then "SESSION RAN".
AudioEngine:set_backend("None (Dummy)", "", "")
local step = os.getenv("STEP")
local folder, name = os.getenv("SESSION_DIR"), "plugin-check"
local session
if step == "save" then
  session = create_session(folder, name, 48000)
else
  session = load_session(folder, name)
end
assert(session, "no session")

local track
if step == "save" then
  local info = ARDOUR.LuaAPI.new_plugin_info(os.getenv("PLUGIN_NAME"),
    ARDOUR.PluginType[os.getenv("PLUGIN_TYPE")])
  assert(not info:isnil(), "Ardour does not list the plug-in")
  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, info, nil, nil, 1, "synth",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  track = tracks:front()
else
  track = Session:route_by_name("synth")
  assert(not track:isnil(), "the reopened session has no track synth")
end
local processor = track:nth_plugin(0)
assert(not processor:isnil(), "the track has no plug-in")
local plugin = processor:to_insert():plugin(0)
print("track", track:name(), "instrument", plugin:name())

-- The parameter by its name (the plug-in's product scripts name it).
local wanted = os.getenv("PARAMETER_NAME")
local index
for j = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_is_control(j) and plugin:parameter_label(j) == wanted then
    index = j
    break
  end
end
assert(index, "the plug-in has no parameter named " .. wanted)
if step == "save" then
  print(string.format("DEFAULT %.4f", ARDOUR.LuaAPI.get_processor_param(processor, index, true)))
  assert(ARDOUR.LuaAPI.set_processor_param(processor, index, tonumber(os.getenv("PARAMETER_VALUE"))),
    "setting the parameter failed")
end
ARDOUR.LuaAPI.usleep(200000)
print(string.format("PARAMETER %.4f", ARDOUR.LuaAPI.get_processor_param(processor, index, true)))

dofile(os.getenv("ARDOUR_CHECK_LUA") .. "/ardour-note.lua")
play_note(track)

Session:save_state(step == "save" and "" or "reopened", false, false, false, false, false)
print("SESSION RAN")
