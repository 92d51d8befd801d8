// A Lua state with the standard libraries for binding tests.
#pragma once

#include <lua.h>

#include <string>

struct LuaTestState {
  LuaTestState();
  ~LuaTestState();
  LuaTestState(const LuaTestState&) = delete;
  LuaTestState& operator=(const LuaTestState&) = delete;

  // Runs chunk; "" when it ran, else the error message. The stack is left
  // as found.
  std::string Run(const std::string& chunk);
  // Runs chunk and returns its first result converted with tostring.
  std::string Eval(const std::string& chunk);

  lua_State* L;
};
