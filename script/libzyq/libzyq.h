// The system's own script extensions: global helper functions and the tables
// utf8, crypto, zlib, zyq, uuid, socket, mime and libzyq.
#pragma once

#include <lua.hpp>

namespace zyq {

// Installs the globals and tables into a state whose standard libraries are
// open, swaps io.open, io.popen, os.getenv, os.execute, os.remove,
// os.rename, loadfile, string.upper and string.lower for their utf8
// versions, and files the modules under package.loaded["libzyq.<name>"].
// Running it again gives the same result.
void OpenLibZyq(lua_State* L);

// OpenLibZyq as a library opener (lua_CFunction): returns no value.
int OpenLibZyqOpener(lua_State* L);

}  // namespace zyq

// The MIME core opener, under the name Lua's C-module loader derives from
// "libzyq.mime.core".
extern "C" int luaopen_libzyq_mime_core(lua_State* L);
