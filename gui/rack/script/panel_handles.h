#pragma once
// How module panels reach scripts. The rack editor installs a pusher that
// hands out its panel components as platformGUI.Component objects; until it
// does (no GUI), a panel reaches scripts as a headless handle: a userdata
// that only identifies the panel.

struct lua_State;

namespace Quorvane {

class RackPanel;

using ScriptPanelPusher = void (*)(lua_State* L, RackPanel& panel);

// Process-wide; null restores the headless handles. Set it before any
// script runs.
void SetScriptPanelPusher(ScriptPanelPusher pusher);

// Pushes a non-owning reference to panel; nil for null.
void PushPanelToScript(lua_State* L, RackPanel* panel);

// Pushes the headless handle of a panel (what a pusher gives panels that are
// no components).
void PushHeadlessPanelHandle(lua_State* L, RackPanel& panel);

// The panel of the headless handle at index; null for any other value.
RackPanel* ToHeadlessPanelHandle(lua_State* L, int index);

}  // namespace Quorvane
