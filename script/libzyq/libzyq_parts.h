// The pieces that OpenLibZyq puts together, one per script table.
#pragma once

#include <lua.hpp>

namespace zyq {

// Compiles a chunk and, when it compiles, runs it in a protected call; the
// stack is left as it was and errors are dropped.
void RunSetupChunk(lua_State* L, const char* chunk);

// The global table utf8 (its 17 native functions, the close routines of its
// file handles and the script-defined loadfile, sort and replaceBuiltIns).
void RegisterUtf8Module(lua_State* L);

// The global tables zlib, zyq and uuid, and uuid.generateHex.
void RegisterSmallTables(lua_State* L);

// Opens LuaSocket's socket and MIME cores and sets the globals socket and
// mime to their tables.
void OpenSocketAndMime(lua_State* L);

// The global table crypto.
void RegisterCryptoTable(lua_State* L);

}  // namespace zyq
