/*
 * Gives the synth script a send function and carries GUI messages the other way into
 * callbacks.dispatchGUIMessage. The endpoint and its listener sit in the Lua registry as plain
 * pointers, so Send finds the endpoint without any global variable and Lua frees neither object.
 * Installing first removes an earlier binding; removing has to read the registry, so it must run
 * while the Lua state is still open.
 */
#include "plugin/script/zyq_gui_communication_interface.h"

#include <lauxlib.h>

#include "script/lua_bind.h"
#include "script/lua_state.h"

namespace {

void* RegistryPointer(lua_State* L, const char* key) {
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  void* pointer = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  return pointer;
}

void SetRegistryPointer(lua_State* L, const char* key, void* pointer) {
  if (pointer != nullptr) {
    lua_pushlightuserdata(L, pointer);
  } else {
    lua_pushnil(L);
  }
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// zyqGUICommunicationInterface.send (message): exactly one argument, a
// string or a number (sent as its text); anything else, or an empty string,
// sends nothing and raises no error.
int Send(lua_State* L) {
  auto* endpoint =
      static_cast<ZyqGUICommunicationInterface*>(RegistryPointer(L, kSynthEndpointRegistryKey));
  if (endpoint == nullptr || lua_gettop(L) != 1) return 0;
  const int type = lua_type(L, 1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return 0;
  std::size_t length = 0;
  // The bytes belong to Lua and stay valid while the argument is on the stack, which holds for the
  // whole of the call below. The length travels with them, so zero bytes inside a message do not
  // cut it short.
  const char* bytes = lua_tolstring(L, 1, &length);
  if (bytes != nullptr && length != 0) endpoint->Send(bytes, length);
  return 0;
}

}  // namespace

void LuaGUIMessageListener::MessageReceived(const void* bytes, std::uint64_t length) {
  if (bytes == nullptr || length == 0) return;
  zyq::ScopedLuaLock lock(lock_);
  // The old stack height is restored at the end, whether or not the function was found, so
  // repeated messages cannot grow the stack.
  const int top = lua_gettop(state_);
  if (zyq::PushLuaFunction(state_, "dispatchGUIMessage", "callbacks")) {
    lua_pushlstring(state_, static_cast<const char*>(bytes), static_cast<std::size_t>(length));
    zyq::LuaPCall(state_, 1, 0);
  }
  lua_settop(state_, top);
}

void InstallSynthMessageBinding(ZyqGUICommunicationInterface& endpoint, lua_State* L,
                                OSLockHandle lock) {
  RemoveSynthMessageBinding(endpoint, L);
  SetRegistryPointer(L, kSynthEndpointRegistryKey, &endpoint);
  auto* listener = new LuaGUIMessageListener(L, lock);
  SetRegistryPointer(L, kSynthListenerRegistryKey, listener);
  endpoint.listener = listener;

  zyq::lua::Bind(L)
      .beginModule("zyqGUICommunicationInterface")
      .addFunction("send", &Send)  // raw: it reads its own argument count
      .endModule();
}

void RemoveSynthMessageBinding(ZyqGUICommunicationInterface& endpoint, lua_State* L) {
  // On a first installation the registry has no listener; the pointer is then null and the delete
  // below does nothing.
  auto* listener =
      static_cast<LuaGUIMessageListener*>(RegistryPointer(L, kSynthListenerRegistryKey));
  // Cleared before the delete, so the endpoint does not point at a destroyed listener.
  endpoint.listener = nullptr;
  delete listener;
  SetRegistryPointer(L, kSynthListenerRegistryKey, nullptr);
  SetRegistryPointer(L, kSynthEndpointRegistryKey, nullptr);
}
