#include "document/script/undo_redo_manager.h"

#include <lauxlib.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "script/lua_bind.h"
#include "script/lua_state.h"

namespace lua = zyq::lua;

namespace Quorvane {
namespace {

using Alive = std::shared_ptr<const std::atomic<bool>>;

// The manager's stack listener for a script function: holds a registry
// reference to it (each copy its own) and calls it under the state's lock.
// Once the state has closed it does nothing, and it no longer touches the
// lock, which the state's owner destroys with the state.
class ScriptStackListener {
 public:
  // The function is at index; the caller holds the lock.
  ScriptStackListener(lua_State* L, int index, OSLockHandle lock)
      : L_(lua::MainThread(L)), lock_(lock), alive_(zyq::GetLuaStateAliveFlag(L)) {
    lua_pushvalue(L, index);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ScriptStackListener(const ScriptStackListener& other)
      : L_(other.L_), lock_(other.lock_), alive_(other.alive_) {
    if (!alive_->load()) return;
    zyq::ScopedLuaLock hold(lock_);
    if (!alive_->load()) return;
    lua_rawgeti(L_, LUA_REGISTRYINDEX, other.ref_);
    ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
  }
  ScriptStackListener& operator=(const ScriptStackListener&) = delete;
  ~ScriptStackListener() {
    if (!alive_->load()) return;
    zyq::ScopedLuaLock hold(lock_);
    if (alive_->load()) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
  }

  // Throws lua::LuaException with the error and its traceback.
  void operator()() const {
    std::string error;
    {
      if (!alive_->load()) return;
      zyq::ScopedLuaLock hold(lock_);
      if (!alive_->load()) return;
      const int top = lua_gettop(L_);
      lua_pushcfunction(L_, &lua::TracebackHandler);
      lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
      const bool failed = lua::ProtectedCall(L_, 0, 0, top + 1) != 0;
      if (failed) error = lua::ErrorText(L_, -1);
      lua_settop(L_, top);
      if (!failed) return;
    }
    throw lua::LuaException(error);
  }

 private:
  lua_State* L_;
  OSLockHandle lock_;
  Alive alive_;
  int ref_ = LUA_REFNIL;
};

std::string Text(const std::optional<std::string>& value) {
  return value ? *value : std::string();
}

// nil or none removes the listener; a function replaces it; anything else
// is an error and keeps it.
void SetUndoRedoStackListener(UndoRedoManager* manager, lua_State* L) {
  constexpr int kValue = 2;
  if (lua_isnoneornil(L, kValue)) {
    manager->SetStackListener({});
    return;
  }
  luaL_checktype(L, kValue, LUA_TFUNCTION);
  manager->SetStackListener(ScriptStackListener(L, kValue, zyq::GetGlobalLuaLock(L)));
}

}  // namespace

void LuaBindUndoRedo(lua_State* L) {
  lua::Bind(L)
      .beginClass<UndoRedoManager>("UndoRedoManager")
      .addFunction("Undo", &UndoRedoManager::Undo)
      .addFunction("Redo", &UndoRedoManager::Redo)
      .addFunction("UndoNeedsToStopAudio", &UndoRedoManager::UndoNeedsToStopAudio)
      .addFunction("RedoNeedsToStopAudio", &UndoRedoManager::RedoNeedsToStopAudio)
      .addFunction("ClearUndoStack", &UndoRedoManager::ClearUndoStack)
      .addFunction("GetUndoItemList", &UndoRedoManager::GetUndoItemList)
      .addFunction("GetRedoItemList", &UndoRedoManager::GetRedoItemList)
      .addFunction("HasUndoItems", &UndoRedoManager::HasUndoItems)
      .addFunction("HasRedoItems", &UndoRedoManager::HasRedoItems)
      .addFunction("BeginFullPatchCommand",
                   [](UndoRedoManager* self, std::optional<std::string> name) {
                     self->BeginFullPatchCommand(Text(name));
                   })
      .addFunction("FinalizeFullPatchCommand",
                   [](UndoRedoManager* self, std::optional<std::string> name,
                      std::optional<std::string> callerString) {
                     self->FinalizeFullPatchCommand(Text(name), Text(callerString));
                   })
      .addFunction("CancelFullPatchCommand", &UndoRedoManager::CancelFullPatchCommand)
      .addFunction("SetUndoRedoStackListener",
                   [](UndoRedoManager* self, lua_State* L) { SetUndoRedoStackListener(self, L); })
      .endClass();
}

void PushUndoRedoManager(lua_State* L, UndoRedoManager* manager) {
  lua::Stack<UndoRedoManager*>::push(L, manager);
}

}  // namespace Quorvane
