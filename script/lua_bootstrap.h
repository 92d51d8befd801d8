// The script bootstrap: turns a fresh Lua state into the environment the
// product scripts expect (libraries, debug output, the caller's prologue,
// ZYQ_IS_STANDALONE and the support script, or a development tree).
#pragma once

#include <lua.h>

#include <string>

namespace zyq {

// The development-tree root built in (QUORVANE_DEV_ROOT; empty disables the
// development tree).
const char* DevelopmentRoot();

// Runs the bootstrap on a state made by CreateLuaState, before any product
// script. Both texts may be null. Every step swallows its own errors. The
// environment variable ZYQ_LOAD_FROM_BUILD_DIRECTORY (non-empty) asks for
// the development tree instead of the installed support script.
void InitLuaEnvironment(lua_State* L, const char* supportScriptPath, const char* prologueChunk);

// The same with another development-tree root (null or empty: none).
void InitLuaEnvironmentWithRoot(lua_State* L, const char* supportScriptPath,
                                const char* prologueChunk, const char* developmentRoot);

// The installed support script as the bootstrap resolves it: its path with
// the "$(NAME)" macros expanded by the state's os.getenv, and whether the
// bootstrap could open it (its precompiled .lbin twin or the script itself).
// The path is empty when the expansion fails.
struct SupportScript {
  std::string path;
  bool opens = false;
};
SupportScript ResolveSupportScript(lua_State* L, const char* supportScriptPath);

}  // namespace zyq
