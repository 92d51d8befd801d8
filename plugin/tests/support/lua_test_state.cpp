/*
 * Owns one Lua state from construction to destruction and runs test chunks in it, handing errors
 * back as text.
 */
#include "plugin/tests/support/lua_test_state.h"

#include <lauxlib.h>
#include <lualib.h>

#include "script/lua_state.h"
#include "script/tests/support/lua_eval.h"

LuaTestState::LuaTestState() : L(zyq::CreateLuaState(nullptr)) {
  luaL_openlibs(L);
}

LuaTestState::~LuaTestState() {
  zyq::DestroyLuaState(L);
}

std::string LuaTestState::Run(const std::string& chunk) {
  const int top = lua_gettop(L);
  std::string error;
  // A chunk that fails to compile is never called; either failure leaves its message on top of the
  // stack.
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    error = message != nullptr ? message : "(error without message)";
  }
  // Drops the message only after error has copied it.
  lua_settop(L, top);
  return error;
}

std::string LuaTestState::Eval(const std::string& chunk) {
  return zyq::testing::EvalToText(L, chunk);
}
