// The synth side's script binding of the message channel: the synth
// controller script sends with zyqGUICommunicationInterface.send (message),
// and messages from the GUI reach its callbacks.dispatchGUIMessage (message).
//
// Scripts send from the idle thread or from the processing thread after a
// slice that is not real-time; nothing on the real-time audio thread sends.
#pragma once

#include <lua.h>

#include <cstdint>

#include "plugin/gui_message_channel.h"
#include "plugin/services/os_helpers.h"

// Hands each message to callbacks.dispatchGUIMessage as one Lua string (any
// bytes), under the state's lock (when there is one). A missing function is
// skipped; script errors are dropped.
class LuaGUIMessageListener final : public ZyqGUIMessageListener {
 public:
  LuaGUIMessageListener(lua_State* state, OSLockHandle lock) : state_(state), lock_(lock) {}

  void MessageReceived(const void* bytes, std::uint64_t length) override;

 private:
  lua_State* state_;
  OSLockHandle lock_;
};

// Registry entries of the binding.
inline constexpr const char* kSynthEndpointRegistryKey = "ZyqGUICommunicationInterface";
inline constexpr const char* kSynthListenerRegistryKey = "ZyqGUIMessageListener";

// Stores the endpoint under "ZyqGUICommunicationInterface", makes the
// endpoint's listener (kept under "ZyqGUIMessageListener") and registers the
// global table zyqGUICommunicationInterface with send. A listener of an
// earlier installation on the same state is removed first. The caller holds
// the lock or no other thread uses the state yet.
void InstallSynthMessageBinding(ZyqGUICommunicationInterface& endpoint, lua_State* L,
                                OSLockHandle lock);

// Clears the endpoint's listener, deletes it and clears both registry
// entries; the table stays, and its send does nothing from then on.
void RemoveSynthMessageBinding(ZyqGUICommunicationInterface& endpoint, lua_State* L);
