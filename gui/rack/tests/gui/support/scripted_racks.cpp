/*
 * Ties a Lua state, its lock and an engine together for tests, and takes them apart in a fixed
 * order. The constructor hands the state to the engine before Init, and the view request comes
 * last. Work on the state through Run, Eval and the main component happens under the one lock.
 */
#include "gui/rack/tests/gui/support/scripted_racks.h"

#include <lauxlib.h>

#include <stdexcept>

#include "gui/rack/script/product_script_api.h"
#include "script/lua_state.h"
#include "script/tests/support/lua_eval.h"

namespace QuorvaneGUI::racktest {

ScriptedRacks::ScriptedRacks() {
  Quorvane::InstallProductScriptApi();
  lock = OSCreateLock();
  L = zyq::CreateLuaState(nullptr, lock);
  zyq::ScopedLuaLock hold(lock);
  zyq::OpenLuaLibraries(L);
  if (luaL_dostring(L,
                    "callbacks = {}\n"
                    "function callbacks.getDataPath(kind) return '/data/' .. kind end\n") != 0)
    throw std::runtime_error(lua_tostring(L, -1));
  if (synth.DoSpecialRequest(Quorvane::Synth::kRequestInstallScript, L, nullptr) != 1)
    throw std::runtime_error("request 10 failed");
  if (!synth.Init(44100.0f)) throw std::runtime_error("engine did not start");
  // As an editor opening does: the documents get their racks from now on.
  synth.DoSpecialRequest(Quorvane::Synth::kRequestRebuildView, nullptr, nullptr);
}

ScriptedRacks::~ScriptedRacks() {
  CloseState();
}

zyq::LuaComponent& ScriptedRacks::MakeMainComponent() {
  zyq::ScopedLuaLock hold(lock);
  // On a second call the new component is built before the old one is deleted, both under the
  // lock.
  main = std::make_unique<zyq::LuaComponent>(nullptr, nullptr, nullptr, 400, 300, 1.0f, L, false,
                                             lock);
  return *main;
}

void ScriptedRacks::DeleteMainComponent() {
  zyq::ScopedLuaLock hold(lock);
  main.reset();
}

void ScriptedRacks::CloseState() {
  // Makes a second call harmless, as when a test closes the state itself and the destructor
  // follows.
  if (L == nullptr) return;
  DeleteMainComponent();
  {
    // The scope ends before the lock is destroyed below. The listener is cleared here because
    // synth, a member, outlives the state.
    zyq::ScopedLuaLock hold(lock);
    synth.SetStackListener({});
  }
  zyq::DestroyLuaState(L);
  L = nullptr;
  OSDestroyLock(lock);
  lock = nullptr;
}

std::string ScriptedRacks::Run(const std::string& chunk) {
  // Needs an open state: after CloseState both L and lock are null.
  zyq::ScopedLuaLock hold(lock);
  return zyq::testing::RunToError(L, chunk);
}

std::string ScriptedRacks::Eval(const std::string& chunk) {
  zyq::ScopedLuaLock hold(lock);
  return zyq::testing::EvalToText(L, chunk);
}

}  // namespace QuorvaneGUI::racktest
