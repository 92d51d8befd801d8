#include "script/lua_bootstrap.h"

#include <lauxlib.h>

#include <cstdlib>
#include <string>

#include "plugin/services/standalone_flag.h"
#include "script/libzyq/libzyq.h"
#include "script/lua_bind.h"
#include "script/lua_state.h"

#ifndef QUORVANE_DEV_ROOT
#define QUORVANE_DEV_ROOT ""
#endif

namespace zyq {

namespace {

// Sets the local x to the support script's path with its $(VAR) macros
// expanded.
std::string SupportScriptPathChunk(const char* supportScriptPath) {
  return std::string("local x=([[") + supportScriptPath +
         "]]):gsub('$%b()', function(s) return os.getenv(s:sub(3, -2)) end); \n";
}

// Opens x as the bootstrap reads it: its precompiled .lbin twin preferred.
constexpr const char* kOpenSupportScript =
    "(io.open(x:gsub('%.lua', '.lbin'), 'rb') or io.open(x, 'r'))";

// Compiles chunk as text and runs it protected, keeping resultCount results
// (nil padded) on success. On failure the message is removed and nothing is
// left on the stack.
bool RunChunk(lua_State* L, const std::string& chunk, int resultCount) {
  int top = lua_gettop(L);
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), chunk.c_str()) != 0 ||
      lua::ProtectedCall(L, 0, resultCount, 0) != 0) {
    lua_settop(L, top);
    return false;
  }
  return true;
}

int OpenLibZyqProtected(lua_State* L) {
  return lua::detail::Protect(L, [L] {
    OpenLibZyq(L);
    return 0;
  });
}

// Quotes text as a Lua long string that no "]" in it can end.
std::string LongString(const std::string& text) {
  std::string level;
  while (text.find("]" + level + "]") != std::string::npos) level += "=";
  return "[" + level + "[" + text + "]" + level + "]";
}

// The development-root chunk: true when a complete development tree for
// PRODUCT_DIRECTORY lies under root; then package.path, DEV_ROOT and
// PRODUCT_ROOT point into it.
std::string DevelopmentRootChunk(const std::string& root) {
  return "if not PRODUCT_DIRECTORY then return false end\n"
         "local root = " +
         LongString(root) +
         "\n"
         "local unixStyle = root:find('/', 1, true) ~= nil\n"
         "root = root:gsub('\\\\', '/')\n"
         "if root == '' then return false end\n"
         "local prodRoot = root .. '/products/' .. PRODUCT_DIRECTORY .. '/lua'\n"
         "local appInfoPath = prodRoot .. '/shared/app_info.lua'\n"
         "local platformPath = root .. '/common/lua/shared/platform.lua'\n"
         "local newPackagePaths = prodRoot .. '/?.lua;' .. prodRoot .. '/gui/?.lua;' ..\n"
         "  prodRoot .. '/synth/?.lua;' .. prodRoot .. '/shared/?.lua;' ..\n"
         "  root .. '/common/lua/gui/?.lua;' .. root .. '/common/lua/synth/?.lua;' ..\n"
         "  root .. '/common/lua/shared/?.lua;'\n"
         "local separator = package.config:sub(1, 1)\n"
         "local function native(p)\n"
         "  if separator == '\\\\' then\n"
         "    p = p:gsub('/', '\\\\')\n"
         "    if unixStyle then p = 'Z:' .. p end\n"
         "  end\n"
         "  return p\n"
         "end\n"
         "if separator == '\\\\' then\n"
         "  appInfoPath = native(appInfoPath)\n"
         "  platformPath = native(platformPath)\n"
         "  newPackagePaths = newPackagePaths:gsub('/', '\\\\')\n"
         "  if unixStyle then newPackagePaths = 'Z:' .. newPackagePaths:gsub(';', ';Z:') end\n"
         "end\n"
         "local f = io.open(appInfoPath, 'r')\n"
         "if not f then return false end\n"
         "f:close()\n"
         "f = io.open(platformPath, 'r')\n"
         "if not f then return false end\n"
         "f:close()\n"
         "package.path = newPackagePaths .. package.path\n"
         "DEV_ROOT = native(root)\n"
         "PRODUCT_ROOT = native(root .. '/products/' .. PRODUCT_DIRECTORY)\n"
         "return true\n";
}

}  // namespace

const char* DevelopmentRoot() {
  return QUORVANE_DEV_ROOT;
}

void InitLuaEnvironment(lua_State* L, const char* supportScriptPath, const char* prologueChunk) {
  InitLuaEnvironmentWithRoot(L, supportScriptPath, prologueChunk, DevelopmentRoot());
}

void InitLuaEnvironmentWithRoot(lua_State* L, const char* supportScriptPath,
                                const char* prologueChunk, const char* developmentRoot) {
  const int top = lua_gettop(L);
  // 1. Libraries, then the libzyq set-up once more (it is safe to repeat).
  OpenLuaLibraries(L);
  lua_pushcfunction(L, OpenLibZyqProtected);
  lua::ProtectedCall(L, 0, 0, 0);
  lua_settop(L, top);
  // 2. Script output goes to the debug output.
  RunChunk(L, "print = debugPrint or print", 0);
  // 3. The caller's prologue.
  if (prologueChunk != nullptr) RunChunk(L, prologueChunk, 0);
  // 4. The standalone flag.
  RunChunk(
      L, IsRunningInOwnStandalone.load() ? "ZYQ_IS_STANDALONE=true" : "ZYQ_IS_STANDALONE=false", 0);
  // 5. A development tree, when asked for and complete.
  bool loadInstalled = true;
  const char* wantDevelopment = std::getenv("ZYQ_LOAD_FROM_BUILD_DIRECTORY");
  if (wantDevelopment != nullptr && wantDevelopment[0] != '\0') {
    std::string root = developmentRoot != nullptr ? developmentRoot : "";
    if (RunChunk(L, DevelopmentRootChunk(root), 1)) {
      loadInstalled = !lua_toboolean(L, -1);
    }
    lua_settop(L, top);
  }
  // 6. The installed support script ($(VAR) macros expanded; its precompiled
  // .lbin twin preferred).
  if (supportScriptPath != nullptr && loadInstalled) {
    RunChunk(L,
             SupportScriptPathChunk(supportScriptPath) + "loadstring(" + kOpenSupportScript +
                 ":read('*a'))()\n",
             0);
  }
  lua_settop(L, top);
}

SupportScript ResolveSupportScript(lua_State* L, const char* supportScriptPath) {
  SupportScript script;
  if (supportScriptPath == nullptr) return script;
  const int top = lua_gettop(L);
  const std::string chunk = SupportScriptPathChunk(supportScriptPath) +
                            "local f=" + kOpenSupportScript +
                            "; if f then f:close() end; return x, f ~= nil\n";
  if (RunChunk(L, chunk, 2) && lua_type(L, -2) == LUA_TSTRING) {
    script.path = lua_tostring(L, -2);
    script.opens = lua_toboolean(L, -1) != 0;
  }
  lua_settop(L, top);
  return script;
}

}  // namespace zyq
