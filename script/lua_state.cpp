/*
 * Builds and closes a Lua state, opens its libraries, and runs chunks or named functions in it.
 * Native data that belongs to a state (owner, lock, alive flag) is kept in the state's registry,
 * so code holding nothing but the lua_State can find it again. A call by name goes from
 * CallLuaFunction through PushLuaFunction to LuaPCall, and script errors come back as a false
 * result. Chunk results are copied into ZyqLuaValue objects before the stack is restored, so they
 * stay usable after the lock is released.
 */
#include "script/lua_state.h"

#include <lauxlib.h>
#include <lualib.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "script/libzyq/libzyq.h"
#include "script/lua_bind.h"

namespace zyq {

namespace {

// The owner entry's key: the address of the creation routine itself.
void* OwnerKey() {
  return reinterpret_cast<void*>(&CreateLuaState);
}

using AliveFlag = std::shared_ptr<std::atomic<bool>>;

// Registry key of the userdata whose collection (at the latest when the
// state closes) clears the state's alive flag.
const void* AliveKey() {
  // Only the address of this static matters as a key; its value is never read.
  static const char key = 0;
  return &key;
}

// Finalizer of the alive-flag userdata. Lua frees only the raw block, so the shared_ptr built
// there by placement new must be destroyed by hand. The store comes first because the destructor
// may release the last reference to the flag.
int CollectAliveFlag(lua_State* L) {
  auto* alive = static_cast<AliveFlag*>(lua_touserdata(L, 1));
  (*alive)->store(false);
  alive->~AliveFlag();
  return 0;
}

// table.create([narr [, nrec]]): a new empty table with room reserved.
int TableCreate(lua_State* L) {
  // Lua's own limit of the array part; beyond it a script could ask for
  // gigabytes with one call.
  constexpr lua_Integer kLimit = lua_Integer{1} << 26;
  lua_Integer arrayCount = luaL_optinteger(L, 1, 0);
  lua_Integer recordCount = luaL_optinteger(L, 2, 0);
  // Both limits are checked before the casts to int below: 2^26 fits an int, a larger lua_Integer
  // might not. Negative counts pass and become 0, so table.create(-5, 10) reserves 0 array slots
  // and 10 record slots.
  luaL_argcheck(L, arrayCount <= kLimit, 1, "size out of range");
  luaL_argcheck(L, recordCount <= kLimit, 2, "size out of range");
  lua_createtable(L, arrayCount < 0 ? 0 : static_cast<int>(arrayCount),
                  recordCount < 0 ? 0 : static_cast<int>(recordCount));
  return 1;
}

int OpenLibZyqEntry(lua_State* L) {
  return lua::detail::Protect(L, [L] {
    OpenLibZyq(L);
    return 0;
  });
}

// Looks up tableName.name (or the global name): arguments name and tableName
// (or nil); result the value found or nil. Run protected, so metamethods of
// the globals or of the table cannot raise out of native code.
int LookUpFunction(lua_State* L) {
  if (lua_isnil(L, 2)) {
    lua_pushvalue(L, 1);
    lua_gettable(L, LUA_GLOBALSINDEX);
    return 1;
  }
  lua_pushvalue(L, 2);
  lua_gettable(L, LUA_GLOBALSINDEX);
  // A missing or non-table global yields nil instead of an indexing error, which the caller then
  // treats as a missing function.
  if (!lua_istable(L, -1)) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_gettable(L, -2);
  return 1;
}

}  // namespace

lua_State* CreateLuaState(void* owner, OSLockHandle lock) {
  lua_State* L = luaL_newstate();
  if (L == nullptr) return nullptr;
  lua::MainThread(L);
  lua_pushlightuserdata(L, OwnerKey());
  lua_pushlightuserdata(L, owner);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(L, L);
  lua_setfield(L, LUA_GLOBALSINDEX, "luaStatePointer");
  RegisterGlobalLuaLock(L, lock);
  return L;
}

void* GetLuaStateOwner(lua_State* L) {
  lua_pushlightuserdata(L, OwnerKey());
  lua_rawget(L, LUA_REGISTRYINDEX);
  // A state without the entry gives nil here, hence a null owner.
  void* owner = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  return owner;
}

void DestroyLuaState(lua_State* L) {
  // Closing runs the pending finalizers, among them CollectAliveFlag, so holders of the alive flag
  // see false afterwards.
  if (L != nullptr) lua_close(L);
}

bool RegisterGlobalLuaLock(lua_State* L, OSLockHandle lock) {
  if (lock == nullptr) return false;
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalLuaLockKey);
  // True for full and light userdata alike; an entry of another type counts as absent and is
  // overwritten.
  bool present = lua_isuserdata(L, -1) != 0;
  lua_pop(L, 1);
  if (present) return false;
  lua_pushlightuserdata(L, lock);
  lua_setfield(L, LUA_REGISTRYINDEX, kGlobalLuaLockKey);
  return true;
}

std::shared_ptr<const std::atomic<bool>> GetLuaStateAliveFlag(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<void*>(AliveKey()));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // On first use the entry is nil, lua_touserdata gives null and the flag is created below. The
  // shared_ptr is copied before the pop, so the result does not depend on the stack slot.
  if (auto* existing = static_cast<AliveFlag*>(lua_touserdata(L, -1))) {
    AliveFlag alive = *existing;
    lua_pop(L, 1);
    return alive;
  }
  lua_pop(L, 1);
  AliveFlag alive = std::make_shared<std::atomic<bool>>(true);
  lua_pushlightuserdata(L, const_cast<void*>(AliveKey()));
  // The flag is constructed before the metatable is attached, so the finalizer can never see raw
  // memory. The key pushed before it stays underneath until lua_rawset consumes both.
  new (lua_newuserdata(L, sizeof(AliveFlag))) AliveFlag(alive);
  lua_newtable(L);
  lua_pushcfunction(L, &CollectAliveFlag);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return alive;
}

OSLockHandle GetGlobalLuaLock(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalLuaLockKey);
  OSLockHandle lock = lua_isuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  return lock;
}

void OpenLuaLibraries(lua_State* L) {
  struct Library {
    const char* name;
    lua_CFunction open;
  };
  static const Library kLibraries[] = {
      {"", luaopen_base},
      {LUA_LOADLIBNAME, luaopen_package},
      {LUA_TABLIBNAME, luaopen_table},
      {LUA_IOLIBNAME, luaopen_io},
      {LUA_OSLIBNAME, luaopen_os},
      {LUA_STRLIBNAME, luaopen_string},
      {LUA_MATHLIBNAME, luaopen_math},
      {LUA_DBLIBNAME, luaopen_debug},
      {"libzyq", OpenLibZyqEntry},
  };
  int top = lua_gettop(L);
  for (const Library& library : kLibraries) {
    // The openers run as called C functions because Lua 5.1 libraries such as io and package rely
    // on the function environment that a real call sets up. If one fails, its message is dropped
    // and the loop goes on with the next.
    lua_pushcfunction(L, library.open);
    lua_pushstring(L, library.name);
    lua::ProtectedCall(L, 1, 0, 0);
    lua_settop(L, top);
    // Added right after the table library opens, so table.create already exists when the libzyq
    // opener runs.
    if (library.open == luaopen_table) {
      lua_getfield(L, LUA_GLOBALSINDEX, LUA_TABLIBNAME);
      if (lua_istable(L, -1)) {
        lua_pushcfunction(L, TableCreate);
        lua_setfield(L, -2, "create");
      }
      lua_settop(L, top);
    }
  }
}

bool LuaDoString(lua_State* L, const char* chunk, int keepCount) {
  if (keepCount < 0) keepCount = 0;
  int top = lua_gettop(L);
  bool ok = chunk != nullptr && luaL_loadstring(L, chunk) == 0 &&
            lua::ProtectedCall(L, 0, LUA_MULTRET, 0) == 0;
  // A null chunk gets a message too, so the stack layout is the same for every kind of failure.
  if (chunk == nullptr) lua_pushstring(L, "no chunk");
  int have = lua_gettop(L) - top;
  // With keepCount 2, results 1, 2, 3 become 1, 2; a single result 1 becomes 1, nil; a failure
  // becomes message, nil. With keepCount 0 the message is dropped as well.
  if (have > keepCount) {
    lua_settop(L, top + keepCount);
  } else {
    for (; have < keepCount; ++have) lua_pushnil(L);
  }
  return ok;
}

bool PushLuaFunction(lua_State* L, const char* name, const char* tableName) {
  if (name == nullptr) return false;
  int top = lua_gettop(L);
  lua_pushcfunction(L, LookUpFunction);
  lua_pushstring(L, name);
  if (tableName != nullptr) {
    lua_pushstring(L, tableName);
  } else {
    lua_pushnil(L);
  }
  // The check is on the type, so a table with a __call metamethod is refused. Resetting the top
  // removes either the error message or the unsuitable value.
  if (lua::ProtectedCall(L, 2, 1, 0) != 0 || !lua_isfunction(L, -1)) {
    lua_settop(L, top);
    return false;
  }
  return true;
}

bool CallLuaFunction(lua_State* L, const char* name, const char* tableName, int resultCount) {
  if (!PushLuaFunction(L, name, tableName)) return false;
  return LuaPCall(L, 0, resultCount);
}

bool LuaPCall(lua_State* L, int argumentCount, int resultCount) {
  if (lua::ProtectedCall(L, argumentCount, resultCount, 0) != 0) {
    // The failed call has already consumed the function and its arguments, so popping the message
    // leaves the stack argumentCount + 1 below its height before the call.
    lua_pop(L, 1);
    return false;
  }
  return true;
}

ZyqLuaValue ReadLuaValue(lua_State* L, int index) {
  ZyqLuaValue value;
  switch (lua_type(L, index)) {
    case LUA_TNIL:
    // LUA_TNONE is itself -1 and would collide with the kind for unsupported types, so an absent
    // value is reported as nil.
    case LUA_TNONE:
      value.kind = LUA_TNIL;
      break;
    case LUA_TBOOLEAN:
      value.kind = LUA_TBOOLEAN;
      value.flag = lua_toboolean(L, index) != 0;
      break;
    case LUA_TNUMBER:
      value.kind = LUA_TNUMBER;
      value.number = lua_tonumber(L, index);
      break;
    case LUA_TSTRING: {
      value.kind = LUA_TSTRING;
      size_t size = 0;
      const char* text = lua_tolstring(L, index, &size);
      // Copied with its explicit size, which keeps embedded zero bytes and makes the text
      // independent of the Lua string's lifetime.
      value.text.assign(text, size);
      break;
    }
    default:
      value.kind = -1;
      break;
  }
  return value;
}

LuaChunkResult LuaRunChunkLocked(lua_State* L, OSLockHandle lock, const char* chunk) {
  // Held until return on every path, so loading, running, reading the results and restoring the
  // stack happen under one lock.
  ScopedLuaLock hold(lock);
  LuaChunkResult result;
  if (L == nullptr || chunk == nullptr) {
    result.error = true;
    return result;
  }
  int top = lua_gettop(L);
  // The chunk sees its (absent) arguments as the local table arg; its name
  // is the source text itself, so error lines count this prefix as line 1.
  std::string source = "local arg = {...};\n";
  source += chunk;
  if (luaL_loadbuffer(L, source.data(), source.size(), source.c_str()) != 0) {
    lua_settop(L, top);
    result.error = true;
    return result;
  }
  if (lua::ProtectedCall(L, 0, LUA_MULTRET, 0) != 0) {
    // The message lives on the Lua stack and must be read before the top is reset.
    std::printf("Error: %s\n", lua::ErrorText(L, -1).c_str());
    std::fflush(stdout);
    lua_settop(L, top);
    result.error = true;
    return result;
  }
  int count = lua_gettop(L) - top;
  result.values.reserve(static_cast<size_t>(count));
  // Results start just above the old top: for "return 1, 'a'" the count is 2, and slots top + 1
  // and top + 2 give kinds 3 and 4.
  for (int i = 1; i <= count; ++i) result.values.push_back(ReadLuaValue(L, top + i));
  lua_settop(L, top);
  return result;
}

}  // namespace zyq
