/*
 * Gives Lua scripts fonts and bitmaps as userdata that hold a single pointer.
 * RegisterScriptObjectTypes has to run on a state before the first push there, because PushFont
 * and PushBitmap look their metatable up by name in that state's registry. Scripts then reach the
 * methods through the metatable's "__index", and the collector ends an object through "__gc". The
 * bitmap release hook is one variable for the whole process, not one per Lua state.
 */
#include "script/toolkit/script_objects.h"

#include <cmath>
#include <utility>

namespace zyq::toolkit {
namespace {

// ---- font objects ----

int FontGc(lua_State* L) {
  auto** slot = static_cast<FontRecord**>(luaL_checkudata(L, 1, kFontMetatable));
  // Deleting null does nothing, so a slot that never got its record, or a repeated "__gc" call,
  // passes through.
  delete *slot;
  *slot = nullptr;
  return 0;
}

int FontLineHeight(lua_State* L) {
  // Rounded up to a whole number: a height of 17.25 gives 18.
  lua_pushnumber(L, std::ceil(CheckFont(L, 1).font.getHeight()));
  return 1;
}

int FontExactHeight(lua_State* L) {
  lua_pushnumber(L, CheckFont(L, 1).font.getHeight());
  return 1;
}

int FontSetExtraKerningFactor(lua_State* L) {
  FontRecord& record = CheckFont(L, 1);
  record.font.setExtraKerningFactor(static_cast<float>(luaL_checknumber(L, 2)));
  return 0;
}

// ---- bitmap objects ----

BitmapReleaseHook bitmapReleaseHook = nullptr;

int BitmapGc(lua_State* L) {
  juce::Image** slot = CheckBitmapSlot(L, 1);
  juce::Image* image = *slot;
  *slot = nullptr;
  // An image in the bitmap cache belongs to the cache, so only this object's pointer to it goes.
  if (image == nullptr || BitmapCache::Instance().Owns(image)) return 0;
  // Nothing may keep pointing at the image once it is gone.
  if (bitmapReleaseHook != nullptr) bitmapReleaseHook(L, image);
  delete image;
  return 0;
}

int BitmapWidth(lua_State* L) {
  const juce::Image* image = *CheckBitmapSlot(L, 1);
  // A released bitmap returns no value at all, which a script reads as nil.
  if (image == nullptr) return 0;
  lua_pushinteger(L, image->getWidth());
  return 1;
}

int BitmapHeight(lua_State* L) {
  const juce::Image* image = *CheckBitmapSlot(L, 1);
  if (image == nullptr) return 0;
  lua_pushinteger(L, image->getHeight());
  return 1;
}

int BitmapSetScaling(lua_State* L) {
  juce::Image* image = *CheckBitmapSlot(L, 1);
  // Read before the null test, so a wrong argument raises an error for a released bitmap too.
  const float factor = static_cast<float>(luaL_checknumber(L, 2));
  if (image != nullptr) SetImageScaling(*image, factor);
  return 0;
}

void MakeMetatable(lua_State* L, const char* name, const luaL_Reg* methods) {
  // For a name that is already registered this pushes the existing table, so registering twice
  // only sets the same fields again.
  luaL_newmetatable(L, name);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  for (const luaL_Reg* m = methods; m->name != nullptr; ++m) {
    lua_pushcfunction(L, m->func);
    lua_setfield(L, -2, m->name);
  }
  lua_pop(L, 1);
}

}  // namespace

void RegisterScriptObjectTypes(lua_State* L) {
  static const luaL_Reg kFontMethods[] = {{"__gc", &FontGc},
                                          {"LineHeight", &FontLineHeight},
                                          {"ExactHeight", &FontExactHeight},
                                          {"SetExtraKerningFactor", &FontSetExtraKerningFactor},
                                          {nullptr, nullptr}};
  static const luaL_Reg kBitmapMethods[] = {{"__gc", &BitmapGc},
                                            {"Width", &BitmapWidth},
                                            {"Height", &BitmapHeight},
                                            {"SetScaling", &BitmapSetScaling},
                                            {nullptr, nullptr}};
  MakeMetatable(L, kFontMetatable, kFontMethods);
  MakeMetatable(L, kBitmapMetatable, kBitmapMethods);
}

void PushFont(lua_State* L, FontRecord record) {
  // The slot is null before the metatable is attached, because from then on the collector may run
  // FontGc on it.
  auto** slot = static_cast<FontRecord**>(lua_newuserdata(L, sizeof(FontRecord*)));
  *slot = nullptr;
  luaL_getmetatable(L, kFontMetatable);
  lua_setmetatable(L, -2);
  *slot = new FontRecord(std::move(record));
}

void PushBitmap(lua_State* L, juce::Image* image) {
  auto** slot = static_cast<juce::Image**>(lua_newuserdata(L, sizeof(juce::Image*)));
  *slot = nullptr;
  luaL_getmetatable(L, kBitmapMetatable);
  lua_setmetatable(L, -2);
  *slot = image;
}

void SetBitmapReleaseHook(BitmapReleaseHook hook) {
  bitmapReleaseHook = hook;
}

}  // namespace zyq::toolkit
