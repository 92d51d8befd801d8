#pragma once
// Scripts describe and drive the host parameters through two bindings:
//
// - the class ZyqMultiParameterController, bound once per Lua state; the
//   script is handed its own copy of a controller through
//   callbacks.initMultiParameterController (controller). Methods take
//   1-based indices (0 addresses no parameter):
//     c:SetParameterInfo(i, {name=, min=, max=, mid=, index={...},
//                            canAutomate=, formatter=, formatterFactor=,
//                            formatterIndex={...}})
//     c:SetParameter(i, plain)   c:GetParameter(i)   c:SyncParameters()
//     c:BeginParameterChange(i)  c:EndParameterChange(i)
//     c:MaxNameLength()  c:MaxValueLength()  c:NotifyParameterInfoChanged()
// - the GUI side's table controller (setParameter, getParameter,
//   beginParameterChange, endParameterChange, syncParameters, send,
//   checkForIncomingMessages) over the controller and message endpoint kept
//   in the registry; index 0 there means the first parameter.
//
// LuaGUIListener tells the GUI script of parameter changes
// (callbacks.parameterChanged (i, value), 1-based) and of messages from the
// synth side (callbacks.dispatchGUIMessage (bytes)).
//
// Everything here runs with the state's lock held (a re-entrant lock); the
// listener takes it itself, since controllers call it from outside scripts.

#include <lua.h>

#include <cstdint>

#include "plugin/gui_message_channel.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/services/os_helpers.h"
#include "plugin/services/parameter_controller_interface.h"

// Registry entries (light userdata) that the controller table uses: a
// ZyqParameterControllerInterface* and a ZyqGUICommunicationInterface*.
inline constexpr const char* kParameterControllerRegistryKey =
    "ZyqParameterControllerInterfaceInstance";
inline constexpr const char* kGUICommunicationRegistryKey = "ZyqGUICommunicationInterfaceInstance";

// Stores the pointers as the controller table reads them (null clears).
void SetRegistryParameterController(lua_State* L, ZyqParameterControllerInterface* controller);
void SetRegistryGUICommunication(lua_State* L, ZyqGUICommunicationInterface* endpoint);

class ZyqMultiParameterControllerLua {
 public:
  // Once per state: binds the value formatters and the class, and calls
  // callbacks.initMultiParameterController with a script-owned copy of
  // controller. A failure (a missing callback included) is printed to the
  // standard error stream and leaves the state to try again on a later call.
  static void Init(lua_State* L, ZyqMultiParameterController* controller);

  // The editor's set-up: registry entries for the GUI-side controller and
  // endpoint, the table controller, then callbacks.initParameters. Takes
  // lock (the state's lock) itself.
  static void InstallGUIBinding(lua_State* L, OSLockHandle lock,
                                ZyqParameterControllerInterface* controller,
                                ZyqGUICommunicationInterface* endpoint);
};

// One object that is both listeners of the GUI side; set into the GUI-side
// controller and endpoint by the editor. lock is the state's lock.
class LuaGUIListener final : public ZyqParameterListener, public ZyqGUIMessageListener {
 public:
  LuaGUIListener(lua_State* state, OSLockHandle lock) : state_(state), lock_(lock) {}

  void ParameterChanged(uint64_t index, float plainValue) override;
  void MessageReceived(const void* bytes, uint64_t length) override;

 private:
  lua_State* state_;
  OSLockHandle lock_;
};
