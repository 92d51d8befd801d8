// The libzyq set-up: the system's own globals and script tables.
#pragma once

#include <lua.h>

namespace zyq {

// Installs the libzyq globals and tables into L; running it again installs
// the same again. Called by OpenLuaLibraries (as the "libzyq" library) and
// once more by the bootstrap.
void OpenLibZyq(lua_State* L);

}  // namespace zyq
