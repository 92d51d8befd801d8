/*
 * Brings up an engine and a Lua state with its lock, and runs chunks against them. RequestTen(),
 * Run() and Eval() take the lock themselves, and RequestTen() has to come before a chunk uses the
 * engine's tables. At close the engine's listener is dropped while the state is still open.
 */
#include "gui/rack/tests/support/script_engine.h"

#include <lauxlib.h>

#include <stdexcept>

#include "gui/rack/script/product_script_api.h"
#include "script/lua_state.h"
#include "script/tests/support/lua_eval.h"

namespace Quorvane::testing {

ScriptEngine::ScriptEngine(const std::string& prelude) {
  InstallProductScriptApi();
  if (!synth.Init(44100.0f)) throw std::runtime_error("engine did not start");
  lock = OSCreateLock();
  L = zyq::CreateLuaState(nullptr, lock);
  zyq::ScopedLuaLock hold(lock);
  zyq::OpenLuaLibraries(L);
  if (luaL_dostring(L, prelude.c_str()) != 0) throw std::runtime_error(lua_tostring(L, -1));
}

ScriptEngine::~ScriptEngine() {
  CloseState();
}

void ScriptEngine::CloseState() {
  // Lets the destructor follow an explicit CloseState().
  if (L == nullptr) return;
  {
    // Scoped so that the lock is released before it is destroyed below.
    zyq::ScopedLuaLock hold(lock);
    synth.SetStackListener({});
  }
  zyq::DestroyLuaState(L);
  L = nullptr;
  OSDestroyLock(lock);
  lock = nullptr;
}

int64_t ScriptEngine::RequestTen() {
  zyq::ScopedLuaLock hold(lock);
  return synth.DoSpecialRequest(Synth::kRequestInstallScript, L, nullptr);
}

std::string ScriptEngine::Run(const std::string& chunk) {
  zyq::ScopedLuaLock hold(lock);
  return zyq::testing::RunToError(L, chunk);
}

std::string ScriptEngine::Eval(const std::string& chunk) {
  zyq::ScopedLuaLock hold(lock);
  return zyq::testing::EvalToText(L, chunk);
}

}  // namespace Quorvane::testing
