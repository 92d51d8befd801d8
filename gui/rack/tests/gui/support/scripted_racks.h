// An engine driven by a script state as the plug-in drives it: the state is
// made with its lock, special request 10 registers the product script API
// while the GUI framework runs (so documents show their racks), then the
// engine starts and builds its default patch. Optionally the state gets a
// main script component, as the editor gives it.
#pragma once

#include <lua.h>

#include <memory>
#include <string>

#include "engine/facade/synth.h"
#include "plugin/services/os_helpers.h"
#include "script/toolkit/lua_component.h"

namespace QuorvaneGUI::racktest {

class ScriptedRacks {
 public:
  ScriptedRacks();
  ~ScriptedRacks();
  ScriptedRacks(const ScriptedRacks&) = delete;
  ScriptedRacks& operator=(const ScriptedRacks&) = delete;

  // Makes the state's main script component (the editor's), 400 x 300.
  zyq::LuaComponent& MakeMainComponent();
  void DeleteMainComponent();
  // Runs chunk under the lock: "" or the error message.
  std::string Run(const std::string& chunk);
  // tostring of the chunk's first result ("error: ..." on failure).
  std::string Eval(const std::string& chunk);
  // Closes the state (the main component first).
  void CloseState();

  Quorvane::Synth synth;
  OSLockHandle lock = nullptr;
  lua_State* L = nullptr;
  std::unique_ptr<zyq::LuaComponent> main;
};

}  // namespace QuorvaneGUI::racktest
