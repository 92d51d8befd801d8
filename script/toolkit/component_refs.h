// Component references: the light userdata through which scripts name a
// script component (the address of a zyq::LuaComponent). A script can make
// any light userdata (stringToPtr), so a reference is only ever used when it
// names a component that is alive now; the toolkit keeps the set of live
// components and the set of deleted addresses for that check.
#pragma once

#include <lua.h>

#include <vector>

namespace zyq {

class LuaComponent;

// The script error raised for a reference that names no live component.
inline constexpr const char* kDeletedComponentError =
    "Trying to use component reference for a deleted object (cleanup bug in Lua)";

// Bookkeeping of the component's constructor and destructor: a constructed
// component is live (and its address no longer counts as deleted); a
// destroyed one leaves the live set and its address enters the deleted set.
void NoteLuaComponentCreated(LuaComponent* component);
void NoteLuaComponentDestroyed(LuaComponent* component);

// The live components (GUI thread: none is made or destroyed meanwhile).
std::vector<LuaComponent*> LiveLuaComponents();

// True while the address names a constructed, not yet destroyed component.
bool IsLiveLuaComponent(const void* address);
// True when a component at the address was destroyed (and no new one has
// been made there since).
bool IsDeletedLuaComponent(const void* address);

// Pushes the reference of component (nil for null).
void PushComponentReference(lua_State* L, LuaComponent* component);

// The component named by the reference at index. Any userdata that names no
// live component (a deleted one, a forged address, a full userdata such as a
// font or bitmap object) raises kDeletedComponentError; a value that is no
// userdata raises the standard argument error.
LuaComponent* CheckComponentReference(lua_State* L, int index);

// For the optional reference argument of the platformGUI functions: when the
// value at index is a userdata, CheckComponentReference; otherwise the
// current component (raising "No GUI is associated to this Lua state." when
// there is none).
LuaComponent* ReferencedOrCurrentComponent(lua_State* L, int index);

// True when the value at index is a userdata (light or full), that is, when a
// reference argument was given at that position.
inline bool IsReferenceArgument(lua_State* L, int index) {
  const int type = lua_type(L, index);
  return type == LUA_TLIGHTUSERDATA || type == LUA_TUSERDATA;
}

}  // namespace zyq
