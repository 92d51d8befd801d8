#include "gui/rack/script/product_script_api.h"

#include <juce_events/juce_events.h>

#include <lauxlib.h>
#include <lua.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "document/script/patch_files.h"
#include "document/script/undo_redo_manager.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/controls/script_look.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/script/panel_handles.h"
#include "gui/rack/script/platform_gui_component.h"
#include "gui/rack/script/quorvane_synth.h"
#include "gui/rack/script/quorvane_tree_view.h"
#include "script/lua_bind.h"
#include "script/lua_state.h"

namespace Quorvane {
namespace {

namespace lua = zyq::lua;

// Upper limit of a rack index handed to the script; larger values are no
// rack and become -1.
constexpr int32_t kLargestRackIndex = 100000;

// callbacks.getDataPath(kind): text, a number counting as its text.
std::string AskDataFolder(const lua::LuaRef& getDataPath, const char* kind) {
  const lua::LuaRef folder = getDataPath.Call<lua::LuaRef>(kind);
  const int type = folder.Type();
  if (type != LUA_TSTRING && type != LUA_TNUMBER)
    throw std::runtime_error(std::string("callbacks.getDataPath(\"") + kind + "\") gave " +
                             lua_typename(getDataPath.state(), type) + ", not a folder path");
  return folder.As<std::string>();
}

// The registration, step by step; any failure throws and stops it there.
void Register(Synth& synth, lua_State* L) {
  const lua::LuaRef getDataPath = lua::LuaRef::Global(L, "callbacks").Get("getDataPath");
  if (!getDataPath.IsFunction())
    throw std::runtime_error("callbacks.getDataPath is not a function");
  QuorvaneGUI::FontFactory::SetFontPath(AskDataFolder(getDataPath, "Fonts"));
  QuorvaneGUI::ImageFactory::SetImagePath(AskDataFolder(getDataPath, "Bitmaps"));
  QuorvaneGUI::GUIDefinitionLoader::SetDefinitionPath(AskDataFolder(getDataPath, "Modules"));

  // May be absent: then the script is called without a lock.
  const OSLockHandle lock = zyq::GetGlobalLuaLock(L);
  synth.SetScriptCallback(MakeShowModulesPanelFunction(L, lock));
  synth.SetParameterMenuCallback(MakeKnobMenuFunction(L, lock));

  QuorvaneGUI::SetLookDefaults(L);
  LuaBindUndoRedo(L);
  LuaBindPatchFiles(L);

  // Documents built while the GUI framework runs show their racks; a plug-in
  // starts it when its editor first opens and has its document built anew.
  QuorvaneGUI::InstallRackEditor(synth);

  // Before quorvaneSynth, whose panels and containers are components.
  RegisterScriptComponents(L);

  RegisterQuorvaneSynthTable(L, synth);

  // Last: the tree view classes extend platformGUI.Component.
  QuorvaneGUI::TreeView::AddLuaBinding(L);
}

// Protected entry of the registration: engine as light userdata 1.
int RegisterProtected(lua_State* L) {
  auto* synth = static_cast<Synth*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  return lua::detail::Protect(L, [&]() -> int {
    Register(*synth, L);
    return 0;
  });
}

int64_t AnswerScriptApiRequest(Synth& synth, void* scriptState) {
  return RegisterProductScriptApi(synth, static_cast<lua_State*>(scriptState));
}

// callbacks.<name>(value), protected: the name is upvalue 1, the value
// argument 1.
int CallNamedCallback(lua_State* L) {
  const char* name = lua_tostring(L, lua_upvalueindex(1));
  lua_getglobal(L, "callbacks");
  if (!lua_istable(L, -1)) return luaL_error(L, "callbacks is not a table");
  lua_getfield(L, -1, name);
  if (!lua_isfunction(L, -1)) return luaL_error(L, "callbacks.%s is not a function", name);
  lua_pushvalue(L, 1);
  lua_call(L, 1, 0);
  return 0;
}

// A function that calls callbacks.<name>(toScript(value)) under the state's
// lock, printing a script error; nothing after the state has closed.
Synth::ScriptCallback MakeCallbackCaller(lua_State* L, OSLockHandle lock, std::string name,
                                         int64_t (*toScript)(uint64_t)) {
  lua_State* state = lua::MainThread(L);
  auto alive = zyq::GetLuaStateAliveFlag(L);
  return [state, lock, alive, name, toScript](uint64_t value) {
    // A closed state's lock may be gone as well.
    if (!alive->load()) return;
    zyq::ScopedLuaLock hold(lock);
    if (!alive->load()) return;
    const int top = lua_gettop(state);
    lua_pushcfunction(state, &lua::TracebackHandler);
    lua_pushstring(state, name.c_str());
    lua_pushcclosure(state, &CallNamedCallback, 1);
    lua_pushinteger(state, static_cast<lua_Integer>(toScript(value)));
    if (lua::ProtectedCall(state, 1, 0, top + 1) != 0) {
      std::fprintf(stderr, "callbacks.%s: %s\n", name.c_str(), lua::ErrorText(state, -1).c_str());
    }
    lua_settop(state, top);
  };
}

}  // namespace

void InstallProductScriptApi() {
  Synth::SetScriptApiHandler(&AnswerScriptApiRequest);
  // Panels of the rack editor reach scripts as components.
  SetScriptPanelPusher(&PushPanelComponent);
}

int64_t RegisterProductScriptApi(Synth& synth, lua_State* L) {
  if (L == nullptr) return 0;
  const int top = lua_gettop(L);
  lua_pushcfunction(L, &lua::TracebackHandler);
  lua_pushcfunction(L, &RegisterProtected);
  lua_pushlightuserdata(L, &synth);
  const bool failed = lua::ProtectedCall(L, 1, 0, top + 1) != 0;
  if (failed) {
    std::fprintf(stderr, "Registering the product script API failed: %s\n",
                 lua::ErrorText(L, -1).c_str());
  }
  lua_settop(L, top);
  return failed ? 0 : 1;
}

Synth::ScriptCallback MakeShowModulesPanelFunction(lua_State* L, OSLockHandle lock) {
  return MakeCallbackCaller(L, lock, "quorvaneShowModulesPanel", [](uint64_t value) -> int64_t {
    const auto index = static_cast<int32_t>(static_cast<uint32_t>(value));
    return index <= kLargestRackIndex ? index : -1;
  });
}

Synth::ScriptCallback MakeKnobMenuFunction(lua_State* L, OSLockHandle lock) {
  return MakeCallbackCaller(L, lock, "quorvaneKnobMenu", [](uint64_t parameter) -> int64_t {
    return static_cast<int64_t>(parameter) + 1;
  });
}

}  // namespace Quorvane
