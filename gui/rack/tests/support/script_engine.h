#pragma once
// A real engine and a script state made like the controller's (its lock
// registered at creation, the standard libraries open), for driving the
// product script API from Lua.

#include <lua.h>

#include <string>

#include "engine/facade/synth.h"
#include "plugin/services/os_helpers.h"

namespace Quorvane::testing {

class ScriptEngine {
 public:
  // Runs prelude (defining callbacks) before anything else.
  explicit ScriptEngine(const std::string& prelude = kStubPrelude);
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // callbacks.getDataPath answering "/data/<kind>" and recording its calls
  // in the global array dataPathCalls.
  static constexpr const char* kStubPrelude =
      "dataPathCalls = {}\n"
      "callbacks = {}\n"
      "function callbacks.getDataPath(kind)\n"
      "  dataPathCalls[#dataPathCalls + 1] = kind\n"
      "  return '/data/' .. kind\n"
      "end\n";

  // Special request 10 with the state, under its lock.
  int64_t RequestTen();
  // Runs chunk under the lock: "" or the error message.
  std::string Run(const std::string& chunk);
  // Runs chunk and returns tostring of its first result ("error: ..." on failure).
  std::string Eval(const std::string& chunk);
  // Closes the state and destroys its lock, as the controller does at close.
  void CloseState();

  Synth synth;
  OSLockHandle lock = nullptr;
  lua_State* L = nullptr;
};

}  // namespace Quorvane::testing
