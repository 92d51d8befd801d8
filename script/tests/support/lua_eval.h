// Test helpers: run a chunk and hand back its first result as text, or its error.
#pragma once

#include <lauxlib.h>
#include <lua.h>

#include <string>

namespace zyq::testing {

// Runs chunk in L and returns its first result through tostring ("nil" when
// there is none), or "error: <message>" when it does not load or run. The
// stack is left as found; the caller holds the state's lock where it has one.
inline std::string EvalToText(lua_State* L, const std::string& chunk) {
  const int top = lua_gettop(L);
  std::string result;
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    result = std::string("error: ") + (message != nullptr ? message : "(not a string)");
  } else {
    lua_getglobal(L, "tostring");
    lua_insert(L, -2);
    lua_call(L, 1, 1);
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    result.assign(text, length);
  }
  lua_settop(L, top);
  return result;
}

// Runs chunk in L for its effects and returns "" or the error it raised
// ("(no message)" for a non-string error, "(empty error)" for an empty one).
// The caller holds the state's lock where it has one.
inline std::string RunToError(lua_State* L, const std::string& chunk) {
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)";
    lua_pop(L, 1);
    return error.empty() ? "(empty error)" : error;
  }
  return "";
}

}  // namespace zyq::testing
