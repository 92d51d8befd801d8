#include "gui/controls/script_look.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "script/lua_bind.h"

namespace QuorvaneGUI {
namespace {

namespace lua = zyq::lua;

struct ColorValue {
  const char* key;
  std::uint32_t rgba;
};
constexpr ColorValue kColors[] = {
    {"darkScrollbarThumb", 0x626060FF}, {"darkSelection", 0x1F4B6AFF},
    {"darkTextEditorText", 0xDDDDDDFF}, {"darkTreeViewBackground", 0x3F3F3DFF},
    {"darkTreeViewText", 0xDFDFDFFF},   {"darkTreeViewSelectedText", 0xFFFFFFFF},
    {"rackScrollbarThumb", 0x1F4B6AFF}, {"rackScrollbarBackground", 0x2D2D2DFF},
};

struct SizeValue {
  const char* key;
  double value;
};
constexpr SizeValue kSizes[] = {
    {"textEditorFontPoints", 12.0},
    {"treeViewItemFontPoints", 12.0},
    {"treeViewSectionFontPoints", 12.0},
    {"scrollbarWidth", 10},  // an integer
};

struct FontValue {
  const char* key;
  const char* fileName;
};
constexpr FontValue kFonts[] = {
    {"textEditor", "Roboto-Droid-Regular.ttf"},
    {"treeViewItem", "Roboto-Droid-Regular.ttf"},
    {"treeViewSection", "Roboto-Droid-Medium.ttf"},
};

constexpr const char* kSubTables[] = {"colors", "sizes", "fonts"};

// Registry entry: a table with weak keys holding every look table this code
// made, each mapped to the metatable it had when the registration ended
// (true for `look` itself, whose metatable plays no part).
const char kMadeTablesKey = 0;

void PushMadeTables(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kMadeTablesKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushstring(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_pushlightuserdata(L, const_cast<char*>(&kMadeTablesKey));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// True when the value at index is a table made here and still as left
// (checkMetatable: with the metatable it was left with).
bool IsMadeHere(lua_State* L, int made, int index, bool checkMetatable) {
  if (index < 0) index = lua_gettop(L) + index + 1;
  if (!lua_istable(L, index)) return false;
  lua_pushvalue(L, index);
  lua_rawget(L, made);
  bool ours = !lua_isnil(L, -1);
  if (ours && checkMetatable) {
    if (!lua_getmetatable(L, index)) lua_pushnil(L);
    ours = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return ours;
}

// Leaves parent[name] a table made here, replacing whatever else is there
// (parent and made are absolute indices). Pushes nothing.
void EnsureMadeTable(lua_State* L, int made, int parent, const char* name, bool checkMetatable) {
  lua_pushstring(L, name);
  lua_rawget(L, parent);
  const bool ours = IsMadeHere(L, made, -1, checkMetatable);
  lua_pop(L, 1);
  if (ours) return;
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_pushboolean(L, 1);  // its metatable is recorded when registration ends
  lua_rawset(L, made);
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_rawset(L, parent);
}

// A scripts' constant: reads give the value, assignments raise an error.
template <class V>
void AddConstant(lua::ModuleBuilder& module, const char* key, V value) {
  const std::string message = std::string("property '") + key + "' is read-only";
  module.addVariable(
      key, [value]() { return value; },
      [message](lua_State*) -> void { throw std::runtime_error(message); });
}

}  // namespace

void SetLookDefaults(lua_State* L) {
  const int top = lua_gettop(L);
  PushMadeTables(L);
  const int made = lua_gettop(L);
  EnsureMadeTable(L, made, LUA_GLOBALSINDEX, "look", false);
  lua_pushstring(L, "look");
  lua_rawget(L, LUA_GLOBALSINDEX);
  const int look = lua_gettop(L);
  for (const char* name : kSubTables) EnsureMadeTable(L, made, look, name, true);

  lua::ModuleBuilder root = lua::Bind(L).beginModule("look");
  {
    lua::ModuleBuilder colors = root.beginModule("colors");
    for (const ColorValue& color : kColors) {
      AddConstant(colors, color.key, static_cast<double>(color.rgba));
    }
    colors.endModule();
  }
  {
    lua::ModuleBuilder sizes = root.beginModule("sizes");
    for (const SizeValue& size : kSizes) AddConstant(sizes, size.key, size.value);
    sizes.endModule();
  }
  {
    lua::ModuleBuilder fonts = root.beginModule("fonts");
    for (const FontValue& font : kFonts) AddConstant(fonts, font.key, std::string(font.fileName));
    fonts.endModule();
  }
  root.endModule();

  // Record each sub-table with the metatable the registration gave it.
  for (const char* name : kSubTables) {
    lua_pushstring(L, name);
    lua_rawget(L, look);
    if (!lua_getmetatable(L, -1)) lua_pushnil(L);
    lua_rawset(L, made);
  }
  lua_settop(L, top);
}

}  // namespace QuorvaneGUI
