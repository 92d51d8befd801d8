// The undo manager for scripts: the class "UndoRedoManager" (no constructor;
// scripts get the engine's one manager from native code) and the stack
// listener that calls a script function.
#pragma once

#include <lua.h>

#include "document/undo_redo_manager.h"

namespace Quorvane {

// Registers the class in the state. The caller holds the state's lock.
void LuaBindUndoRedo(lua_State* L);

// Pushes a non-owning reference to manager (nil for null); the class must be
// registered. The manager must outlive every script use of it, and its
// script listener must be removed before the state closes.
void PushUndoRedoManager(lua_State* L, UndoRedoManager* manager);

}  // namespace Quorvane
