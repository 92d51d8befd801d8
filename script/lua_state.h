// The Lua state of the script runtime, its global lock and the routines
// through which native code enters scripts.
//
// Every routine takes the state first. Only LuaRunChunkLocked takes the lock
// itself; callers of the others hold it already. None of them lets a script
// error (or a C++ exception thrown by a native function a script calls)
// escape.
#pragma once

#include <lua.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/services/os_helpers.h"

// One script value converted for native code.
struct ZyqLuaValue {
  // The Lua type number for nil (0), boolean (1), number (3) and string (4);
  // -1 for every other type.
  std::int32_t kind = 0;
  std::string text;     // kind 4: the string's bytes
  double number = 0.0;  // kind 3
  bool flag = false;    // kind 1
};

namespace zyq {

// Registry key of the state's lock (a light userdata holding an
// OSLockHandle).
inline constexpr const char* kGlobalLuaLockKey = "GlobalLuaLock";

// Creates a state (auxiliary-library allocator and panic function) owned by
// owner, with the global luaStatePointer. When lock is given it is
// registered as "GlobalLuaLock" at once, so native code that runs before any
// GUI component never calls the script unlocked. Opens no library.
lua_State* CreateLuaState(void* owner, OSLockHandle lock = nullptr);
// The owner given at creation, or null for a state made otherwise.
void* GetLuaStateOwner(lua_State* L);
// Closes the state (null: nothing).
void DestroyLuaState(lua_State* L);

// Stores lock under "GlobalLuaLock" when that entry holds no userdata yet;
// returns whether it stored it. A null lock stores nothing.
bool RegisterGlobalLuaLock(lua_State* L, OSLockHandle lock);
// The lock under "GlobalLuaLock", or null when the entry is no userdata.
OSLockHandle GetGlobalLuaLock(lua_State* L);

// A flag that turns false when the state closes, for native objects that
// keep references into a state that may close before them (its lock may be
// gone then too: test the flag before taking the lock). One per state, made
// on first use; the caller holds the lock.
std::shared_ptr<const std::atomic<bool>> GetLuaStateAliveFlag(lua_State* L);

// Holds a lock (null: none) for a scope.
class ScopedLuaLock {
 public:
  explicit ScopedLuaLock(OSLockHandle lock) : lock_(lock) { OSEnterLock(lock_); }
  ~ScopedLuaLock() { OSLeaveLock(lock_); }
  ScopedLuaLock(const ScopedLuaLock&) = delete;
  ScopedLuaLock& operator=(const ScopedLuaLock&) = delete;

 private:
  OSLockHandle lock_;
};

// Opens the standard libraries (base, package, table, io, os, string, math,
// debug; table.create added) and then "libzyq", whose opener runs
// OpenLibZyq.
void OpenLuaLibraries(lua_State* L);

// Compiles and runs chunk (protected, no handler). Afterwards exactly
// keepCount values lie above the earlier top: the first results padded with
// nil, or on failure the error message followed by nils.
bool LuaDoString(lua_State* L, const char* chunk, int keepCount);
// Pushes tableName.name (or the global name when tableName is null) when it
// is a function and returns true; otherwise false with the stack unchanged.
bool PushLuaFunction(lua_State* L, const char* name, const char* tableName);
// Looks the function up as PushLuaFunction does and calls it with no
// arguments, keeping resultCount results. False when it is missing (stack
// unchanged) or failed (message removed).
bool CallLuaFunction(lua_State* L, const char* name, const char* tableName, int resultCount);
// Calls the function below the top argumentCount values; on error the
// message is removed and the result is false.
bool LuaPCall(lua_State* L, int argumentCount, int resultCount);
// Converts the value at index (no conversion between numbers and strings).
ZyqLuaValue ReadLuaValue(lua_State* L, int index);

struct LuaChunkResult {
  std::vector<ZyqLuaValue> values;  // first result first
  bool error = false;
};
// Runs chunk under lock (null: unlocked), with "local arg = {...};\n" in
// front. A run-time error is written as "Error: %s\n" to standard output; a
// chunk that does not compile gives the error flag silently. The stack is
// left as found.
LuaChunkResult LuaRunChunkLocked(lua_State* L, OSLockHandle lock, const char* chunk);

}  // namespace zyq
