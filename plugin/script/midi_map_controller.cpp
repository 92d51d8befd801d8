/*
 * Gives Lua scripts a handle on a MidiMap: a userdata that boxes a pointer, with a shared
 * metatable for the methods. A method checks that argument 1 is such a box, converts its other
 * arguments and only then calls the map. A failed check leaves through a Lua error, so the map is
 * not touched by a call with bad arguments. The map must outlive the scripts' use of the userdata.
 */
#include "plugin/script/midi_map_controller.h"

#include <lauxlib.h>

#include <array>
#include <cmath>

namespace {

// The order is part of the numbering: luaL_checkoption returns the position, which is added to
// 128, so "Pitch Bend" gives 129. CheckControlId indexes the same list backwards. The null entry
// ends the search.
const char* const kControlNames[] = {"Channel Pressure", "Pitch Bend", nullptr};

MidiMap& CheckMap(lua_State* L) {
  return **static_cast<MidiMap**>(luaL_checkudata(L, 1, kMidiMapTypeName));
}

// A control change number 0-127, or "Channel Pressure" (128) or "Pitch Bend"
// (129).
int CheckControl(lua_State* L, int index) {
  // Tests the real type, so the string "7" goes to the name check and is refused.
  if (lua_type(L, index) == LUA_TNUMBER) {
    const lua_Number number = lua_tonumber(L, index);
    // Written as a negation so that NaN fails too. Fractions are cut off: 127.9 passes and becomes
    // 127.
    if (!(number >= 0 && number < 128)) {
      luaL_argerror(
          L, index,
          "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.");
    }
    return static_cast<int>(number);
  }
  return MidiLink::kChannelPressure + luaL_checkoption(L, index, nullptr, kControlNames);
}

// nil: the default channel (16, any channel); 1-16: that channel as 0-15.
int CheckChannel(lua_State* L, int index) {
  // A missing argument is an error; the default channel needs an explicit nil.
  luaL_checkany(L, index);
  if (lua_isnil(L, index)) return MidiLink::kDefaultChannel;
  const lua_Number number = luaL_checknumber(L, index);
  if (!(number >= 1 && number < 17)) {
    luaL_argerror(L, index,
                  "Expected a MIDI channel between 1 and 16, or nil for the default channel");
  }
  return static_cast<int>(number) - 1;
}

int CheckParameter(lua_State* L, int index) {
  return static_cast<int>(luaL_checkinteger(L, index));
}

// Stretches a list of n numbers over the 128 data values: value k takes
// entry floor(k n / 128) + 1. Built aside, so an error leaves every link as
// it was.
std::array<float, 128> CheckValues(lua_State* L, int index) {
  // Anything but a table counts as length 0 and ends in the same error as an empty list.
  const std::size_t n = lua_istable(L, index) ? lua_objlen(L, index) : 0;
  if (n < 1 || n > 128) luaL_argerror(L, index, "Expected list of 1 to 128 values");
  std::array<float, 128> values{};
  for (std::size_t k = 0; k < 128; ++k) {
    // With n = 3, k = 42 gives 126 / 128 = 0, so entry 1, and k = 43 gives 129 / 128 = 1, so entry
    // 2. As n is at most 128, no entry is skipped and a hole in the list is found.
    const int entry = static_cast<int>(k * n / 128 + 1);
    lua_rawgeti(L, index, entry);
    if (lua_type(L, -1) != LUA_TNUMBER) {
      luaL_error(L, "Expected number at index %d of value list", entry);
    }
    values[k] = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  return values;
}

int Add(lua_State* L) {
  MidiMap& map = CheckMap(L);
  const int control = CheckControl(L, 2);
  const int channel = CheckChannel(L, 3);
  const int parameter = CheckParameter(L, 4);
  const std::array<float, 128> values = CheckValues(L, 5);
  if (!map.Add(control, channel, parameter, values)) {
    luaL_error(L, "Internal error while creating new MIDI link");
  }
  return 0;
}

int RemoveAll(lua_State* L) {
  CheckMap(L).RemoveAll();
  return 0;
}

int Remove(lua_State* L) {
  MidiMap& map = CheckMap(L);
  const int control = CheckControl(L, 2);
  const int channel = CheckChannel(L, 3);
  map.Remove(control, channel, CheckParameter(L, 4));
  return 0;
}

int RemoveByParameter(lua_State* L) {
  MidiMap& map = CheckMap(L);
  map.RemoveByParameter(CheckParameter(L, 2));
  return 0;
}

int Compact(lua_State* L) {
  CheckMap(L).Compact();
  return 0;
}

int ControlIdFromString(lua_State* L) {
  CheckMap(L);
  lua_pushinteger(L, MidiLink::kChannelPressure + luaL_checkoption(L, 2, nullptr, kControlNames));
  return 1;
}

// Returns the control in its script form: 64.7 comes back as 64, "Pitch Bend" as the same name.
int CheckControlId(lua_State* L) {
  CheckMap(L);
  const int control = CheckControl(L, 2);
  if (control >= MidiLink::kChannelPressure) {
    lua_pushstring(L, kControlNames[control - MidiLink::kChannelPressure]);
  } else {
    lua_pushinteger(L, control);
  }
  return 1;
}

int SetEnabled(lua_State* L) {
  CheckMap(L).SetEnabled(lua_toboolean(L, 2) != 0);
  return 0;
}

int IsEnabled(lua_State* L) {
  lua_pushboolean(L, CheckMap(L).IsEnabled() ? 1 : 0);
  return 1;
}

const luaL_Reg kMethods[] = {
    {"Add", Add},
    {"RemoveAll", RemoveAll},
    {"Remove", Remove},
    {"RemoveByParameter", RemoveByParameter},
    {"Compact", Compact},
    {"ControlIdFromString", ControlIdFromString},
    {"CheckControlId", CheckControlId},
    {"SetEnabled", SetEnabled},
    {"IsEnabled", IsEnabled},
    {nullptr, nullptr},
};

}  // namespace

void PushMidiMapUserdata(lua_State* L, MidiMap* map) {
  auto** box = static_cast<MidiMap**>(lua_newuserdata(L, sizeof(MidiMap*)));
  *box = map;
  // Returns 0 when the type is already registered, but pushes its metatable either way, so the
  // methods are filled in once per Lua state.
  if (luaL_newmetatable(L, kMidiMapTypeName) != 0) {
    lua_pushvalue(L, -1);
    // The metatable serves as its own __index, which is how map:Add(...) finds the method.
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, kMethods);
  }
  lua_setmetatable(L, -2);
}
