// The script table platformGUI: its fixed table of native functions in
// registration order, and the functions added after it.
#pragma once

#include <lua.h>

#include <span>

namespace zyq::toolkit {

struct PlatformGuiEntry {
  const char* name;
  lua_CFunction function;
};

// The fixed table, in the order of its registration.
std::span<const PlatformGuiEntry> PlatformGuiTable();

// Registers the fixed table into the global table platformGUI (made when
// missing).
void RegisterPlatformGuiTable(lua_State* L);

// Adds the functions that follow the table: showContextMenu, showAudioAndMidiSetup,
// getTextWidth and getMultiTextWidth.
void RegisterPlatformGuiAdditions(lua_State* L);

}  // namespace zyq::toolkit
