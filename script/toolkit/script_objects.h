// The script objects of the toolkit that are plain userdata: the bitmap
// ("LuaComponent.bitmap", one pointer to a heap juce::Image, null once
// released) and the font ("LuaComponent.font", one pointer to a heap
// FontRecord). Readers for the painter and the platformGUI functions.
#pragma once

#include <lauxlib.h>
#include <lua.h>

#include <juce_graphics/juce_graphics.h>

#include "script/toolkit/bitmaps.h"
#include "script/toolkit/fonts.h"

namespace zyq::toolkit {

inline constexpr const char* kBitmapMetatable = "LuaComponent.bitmap";
inline constexpr const char* kFontMetatable = "LuaComponent.font";

// The payload slot of a bitmap object (raises the standard argument error for
// any other value).
inline juce::Image** CheckBitmapSlot(lua_State* L, int index) {
  return static_cast<juce::Image**>(luaL_checkudata(L, index, kBitmapMetatable));
}

// The font record of a font object (raises for other values, and "bad font"
// for a font object without a record).
inline FontRecord& CheckFont(lua_State* L, int index) {
  auto** slot = static_cast<FontRecord**>(luaL_checkudata(L, index, kFontMetatable));
  if (*slot == nullptr) luaL_argerror(L, index, "bad font");
  return **slot;
}

// True when the value at index is a userdata with the named metatable.
inline bool HasMetatable(lua_State* L, int index, const char* name) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
  lua_getfield(L, LUA_REGISTRYINDEX, name);
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

// Creates the metatables "LuaComponent.font" (LineHeight, ExactHeight,
// SetExtraKerningFactor) and "LuaComponent.bitmap" (Width, Height,
// SetScaling); each is its own "__index" and has a "__gc".
void RegisterScriptObjectTypes(lua_State* L);

// New script objects: a font owning a copy of the record; a bitmap owning the
// heap image (unless the bitmap cache owns it).
void PushFont(lua_State* L, FontRecord record);
void PushBitmap(lua_State* L, juce::Image* image);

// Called when a collected bitmap deletes its image, before the delete, so that
// no set keeps the pointer (the main component's editable set).
using BitmapReleaseHook = void (*)(lua_State* L, juce::Image* image);
void SetBitmapReleaseHook(BitmapReleaseHook hook);

}  // namespace zyq::toolkit
