-- Run by Ardour 7's luasession on the dummy audio backend, in three steps.
-- STEP=create: a session with the plug-in PLUGIN_NAME (type PLUGIN_TYPE) on
-- a MIDI track named "synth", saved (the caller then puts a patch into it).
-- STEP=play: the session loaded; a note at the parameter PARAMETER_NAME's
-- default; the parameter set to PARAMETER_VALUE; another note; saved.
-- STEP=reopen: the session loaded again; the parameter read back; a note;
-- saved as snapshot "reopened" (so the plug-in's state can be compared).
-- Prints "DEFAULT <value>" (play only), "PARAMETER <value>", per note an
-- audio peak line and "NOTE PLAYED" or "SILENT", then "SESSION RAN".
dofile(os.getenv("ARDOUR_CHECK_LUA") .. "/ardour-track.lua")
AudioEngine:set_backend("None (Dummy)", "", "")
local step = os.getenv("STEP")
local folder, name = os.getenv("SESSION_DIR"), "plugin-check"
local session
if step == "create" then
  session = create_session(folder, name, 48000)
else
  session = load_session(folder, name)
end
assert(session, "no session")

local track
if step == "create" then
  track = new_synth_track()
else
  track = Session:route_by_name("synth")
  assert(not track:isnil(), "the session has no track synth")
end
local processor = track:nth_plugin(0)
assert(not processor:isnil(), "the track has no plug-in")
local plugin = processor:to_insert():plugin(0)
print("track", track:name(), "instrument", plugin:name())
if step == "create" then
  Session:save_state("", false, false, false, false, false)
  print("SESSION RAN")
  return
end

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
local function parameter()
  return ARDOUR.LuaAPI.get_processor_param(processor, index, true)
end

-- A patch load runs in the plug-in's next safe context: give it a moment.
ARDOUR.LuaAPI.usleep(500000)
if step == "play" then
  print(string.format("DEFAULT %.4f", parameter()))
  play_note(track)
  -- The note off, so that the next note starts afresh.
  send_midi(track, {0x80, 69, 0})
  ARDOUR.LuaAPI.usleep(1500000)
  assert(ARDOUR.LuaAPI.set_processor_param(processor, index, tonumber(os.getenv("PARAMETER_VALUE"))),
    "setting the parameter failed")
  ARDOUR.LuaAPI.usleep(200000)
end
print(string.format("PARAMETER %.4f", parameter()))
play_note(track)

Session:save_state(step == "play" and "" or "reopened", false, false, false, false, false)
print("SESSION RAN")
