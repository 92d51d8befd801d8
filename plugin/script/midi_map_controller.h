// The MIDI map as scripts hold it: a userdata of the type
// "__ZYQ_LUA_MIDI_MAP_TYPE__" with the methods Add, RemoveAll, Remove,
// RemoveByParameter, Compact, ControlIdFromString, CheckControlId, SetEnabled
// and IsEnabled. The userdata does not own the map; collecting it frees
// nothing. It is written on the plain Lua API rather than the binding layer's
// classes: scripts see the type name in the standard argument errors
// ("__ZYQ_LUA_MIDI_MAP_TYPE__ expected, got ...").
#pragma once

#include <lua.h>

#include "plugin/midi_map.h"

inline constexpr const char* kMidiMapTypeName = "__ZYQ_LUA_MIDI_MAP_TYPE__";

// Pushes a new userdata for map; the metatable is made on first use.
void PushMidiMapUserdata(lua_State* L, MidiMap* map);
