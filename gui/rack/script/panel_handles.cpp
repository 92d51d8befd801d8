/*
 * Turns a panel pointer into a Lua value, through the installed pusher or as a userdata holding
 * just the address, and recognises such a userdata again by its metatable.
 */
#include "gui/rack/script/panel_handles.h"

#include <lauxlib.h>
#include <lua.h>

#include <atomic>

namespace Quorvane {
namespace {

constexpr const char* kHandleMetatable = "Quorvane.HeadlessPanelHandle";

std::atomic<ScriptPanelPusher> panelPusher{nullptr};

}  // namespace

void PushHeadlessPanelHandle(lua_State* L, RackPanel& panel) {
  *static_cast<RackPanel**>(lua_newuserdata(L, sizeof(RackPanel*))) = &panel;
  luaL_newmetatable(L, kHandleMetatable);
  lua_setmetatable(L, -2);
}

void SetScriptPanelPusher(ScriptPanelPusher pusher) {
  panelPusher.store(pusher);
}

void PushPanelToScript(lua_State* L, RackPanel* panel) {
  if (panel == nullptr) {
    lua_pushnil(L);
    return;
  }
  // Loaded once, so the pointer tested is also the one called.
  if (const ScriptPanelPusher pusher = panelPusher.load()) {
    pusher(L, *panel);
  } else {
    PushHeadlessPanelHandle(L, *panel);
  }
}

RackPanel* ToHeadlessPanelHandle(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, kHandleMetatable);
  const bool ours = lua_rawequal(L, -1, -2) != 0;
  // Both metatables go before index is read again, so a negative index still fits.
  lua_pop(L, 2);
  return ours ? *static_cast<RackPanel**>(lua_touserdata(L, index)) : nullptr;
}

}  // namespace Quorvane
