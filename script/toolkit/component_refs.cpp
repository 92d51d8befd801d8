/*
 * Tracks which script component addresses are live and which were destroyed, and turns Lua light
 * userdata into component pointers only after a lookup in the live set. The creation and
 * destruction hooks move an address between the two sets under one mutex. The lookups compare
 * addresses alone, so a stale or forged pointer is tested without being dereferenced.
 */
#include "script/toolkit/component_refs.h"

#include <lauxlib.h>

#include <mutex>
#include <set>

#include "script/toolkit/lua_component.h"
#include "script/toolkit/script_errors.h"

namespace zyq {
namespace {

// Components live on the GUI thread, but the sets are process-wide, so they
// are guarded all the same.
struct ComponentSets {
  std::mutex lock;
  std::set<const void*> live;
  std::set<const void*> deleted;
};

ComponentSets& Sets() {
  static ComponentSets sets;
  return sets;
}

}  // namespace

void NoteLuaComponentCreated(LuaComponent* component) {
  ComponentSets& sets = Sets();
  std::lock_guard<std::mutex> hold(sets.lock);
  // A new component can be allocated where an old one was destroyed, so the address must leave the
  // deleted set or it would count as both.
  sets.deleted.erase(component);
  sets.live.insert(component);
}

void NoteLuaComponentDestroyed(LuaComponent* component) {
  ComponentSets& sets = Sets();
  std::lock_guard<std::mutex> hold(sets.lock);
  sets.live.erase(component);
  sets.deleted.insert(component);
}

std::vector<LuaComponent*> LiveLuaComponents() {
  ComponentSets& sets = Sets();
  std::lock_guard<std::mutex> hold(sets.lock);
  std::vector<LuaComponent*> live;
  live.reserve(sets.live.size());
  for (const void* address : sets.live) {
    live.push_back(static_cast<LuaComponent*>(const_cast<void*>(address)));
  }
  // Returning a copy lets callers iterate without holding the mutex; it does not keep the
  // components alive.
  return live;
}

bool IsLiveLuaComponent(const void* address) {
  ComponentSets& sets = Sets();
  std::lock_guard<std::mutex> hold(sets.lock);
  return sets.live.count(address) != 0;
}

bool IsDeletedLuaComponent(const void* address) {
  ComponentSets& sets = Sets();
  std::lock_guard<std::mutex> hold(sets.lock);
  return sets.deleted.count(address) != 0;
}

void PushComponentReference(lua_State* L, LuaComponent* component) {
  if (component == nullptr) {
    lua_pushnil(L);
  } else {
    lua_pushlightuserdata(L, component);
  }
}

LuaComponent* CheckComponentReference(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TLIGHTUSERDATA) {
    if (type == LUA_TUSERDATA) toolkit::RaiseScriptError(L, "%s", kDeletedComponentError);
    luaL_typerror(L, index, "component reference");
  }
  void* address = lua_touserdata(L, index);
  // The lookup releases the mutex before the error is raised, as a Lua error may leave by longjmp
  // and skip a guard's destructor.
  if (!IsLiveLuaComponent(address)) toolkit::RaiseScriptError(L, "%s", kDeletedComponentError);
  return static_cast<LuaComponent*>(address);
}

LuaComponent* ReferencedOrCurrentComponent(lua_State* L, int index) {
  if (IsReferenceArgument(L, index)) return CheckComponentReference(L, index);
  return GetLuaComponent(L, true);
}

}  // namespace zyq
