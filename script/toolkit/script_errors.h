// Script errors of the toolkit's functions: the text alone, without the
// "chunk:line:" location that luaL_error puts in front.
#pragma once

#include <lua.h>

#include <cstdarg>

namespace zyq::toolkit {

// Raises a script error whose message is the formatted text (lua_pushfstring
// formats: %s, %d, %f, %p, %c, %%). Does not return.
[[noreturn]] inline void RaiseScriptError(lua_State* L, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  lua_pushvfstring(L, format, arguments);
  va_end(arguments);
  lua_error(L);
  __builtin_unreachable();
}

}  // namespace zyq::toolkit
