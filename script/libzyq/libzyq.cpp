/*
 * Fills a Lua state with global helper functions and tables. OpenLibZyq runs the set-up in a fixed
 * order: helpers and tables become globals first, and its last two script chunks then collect the
 * tables in libzyq and file them under package.loaded. Those chunks read the globals by name, so a
 * new table must be registered before them. The helpers take their arguments from the Lua stack
 * and return the number of results they leave on it.
 */
#include "script/libzyq/libzyq.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "script/libzyq/libzyq_parts.h"

namespace zyq {

namespace {

int MSleep(lua_State* L) {
  const lua_Integer milliseconds = luaL_checkinteger(L, 1);
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return 0;
}

// Seconds since an arbitrary origin.
int Timestamp(lua_State* L) {
  // The steady clock does not follow changes of the system time, so differences between two calls
  // stay valid; a single value means nothing.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  lua_pushnumber(L, std::chrono::duration<double>(now).count());
  return 1;
}

int CTraceback(lua_State* L) {
  lua_pushstring(L, "traceback not supported on Windows");
  return 1;
}

int StringToPtr(lua_State* L) {
  const char* text = luaL_checkstring(L, 1);
  void* pointer = nullptr;
  // Text that holds no pointer gives a null light userdata instead of an error.
  if (std::sscanf(text, "%p", &pointer) != 1) pointer = nullptr;
  lua_pushlightuserdata(L, pointer);
  return 1;
}

int PtrToString(lua_State* L) {
  luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
  char text[64];
  std::snprintf(text, sizeof text, "%p", lua_touserdata(L, 1));
  lua_pushstring(L, text);
  return 1;
}

// Calls from scripts already hold the state's lock: the token only has to
// be a light userdata.
int PCallLocked(lua_State* L) {
  luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 0);
  // The status takes the token's slot, so it comes first: a function returning 8, 9 turns token,
  // 8, 9 into true, 8, 9, and a failed call gives false and the error value.
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

constexpr char kDebugLineChunk[] =
    "local o = ''\n"
    "for i = 1, select('#', ...) do\n"
    "  o = o .. tostring(select(i, ...)) .. '\\t'\n"
    "end\n"
    "o = o .. '\\n'\n"
    "return o\n";

// Debug output goes to standard error.
int DebugPrint(lua_State* L) {
  const int count = lua_gettop(L);
  if (luaL_loadstring(L, kDebugLineChunk) == 0) {
    // The compiled chunk must lie below its arguments for lua_pcall. Success or failure, one value
    // is then on top.
    lua_insert(L, 1);
    lua_pcall(L, count, 1, 0);
  }
  std::size_t length = 0;
  // The type is tested first because lua_tolstring would also convert a number.
  const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
  if (text != nullptr) {
    std::fwrite(text, 1, length, stderr);
  } else {
    std::fputs("error in debug_print", stderr);
  }
  std::fflush(stderr);
  return 0;
}

int IsDebugBuild(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

int GetBitness(lua_State* L) {
  lua_pushinteger(L, 64);
  return 1;
}

int GetProcessorFamily(lua_State* L) {
  lua_pushstring(L, "Intel");
  return 1;
}

void SetGlobalFunction(lua_State* L, const char* name, lua_CFunction function) {
  lua_pushcfunction(L, function);
  lua_setglobal(L, name);
}

}  // namespace

void OpenLibZyq(lua_State* L) {
  const int top = lua_gettop(L);
  SetGlobalFunction(L, "msleep", MSleep);
  SetGlobalFunction(L, "timestamp", Timestamp);
  SetGlobalFunction(L, "c_traceback", CTraceback);
  SetGlobalFunction(L, "stringToPtr", StringToPtr);
  SetGlobalFunction(L, "ptrToString", PtrToString);
  SetGlobalFunction(L, "pcallLocked", PCallLocked);

  RegisterUtf8Module(L);
  RunSetupChunk(L, "utf8.replaceBuiltIns()");
  RegisterCryptoTable(L);
  RegisterSmallTables(L);
  OpenSocketAndMime(L);

  SetGlobalFunction(L, "debugPrint", DebugPrint);
  SetGlobalFunction(L, "isDebugBuild", IsDebugBuild);
  SetGlobalFunction(L, "getBitness", GetBitness);
  SetGlobalFunction(L, "getProcessorFamily", GetProcessorFamily);

  RunSetupChunk(L,
                "libzyq = { utf8 = utf8, crypto = crypto, zlib = zlib, uuid = uuid, "
                "socket = socket, mime = mime }");
  // Clearing the two plain names makes a later require of socket or mime search for the module
  // instead of returning the bare core.
  RunSetupChunk(L,
                "package.loaded['libzyq.utf8'] = utf8\n"
                "package.loaded['libzyq.crypto'] = crypto\n"
                "package.loaded['libzyq.zlib'] = zlib\n"
                "package.loaded['libzyq.uuid'] = uuid\n"
                "package.loaded['libzyq.socket.core'] = socket\n"
                "package.loaded['libzyq.mime.core'] = mime\n"
                "package.loaded.socket = nil\n"
                "package.loaded.mime = nil\n");
  lua_settop(L, top);
}

int OpenLibZyqOpener(lua_State* L) {
  OpenLibZyq(L);
  return 0;
}

}  // namespace zyq
