#pragma once
// The product's script API, registered into a script state by the engine's
// special request kRequestInstallScript: the data folders named by the script (fonts, bitmaps,
// panel definitions), the show-modules-panel function, the look table, the
// undo manager's class and the table quorvaneSynth with moduleFactory and
// QuorvaneDocument.

#include <cstdint>

#include "engine/facade/synth.h"
#include "plugin/services/os_helpers.h"

struct lua_State;

namespace Quorvane {

// Makes every engine answer kRequestInstallScript with
// RegisterProductScriptApi. Idempotent; call it once before the first such
// request (any thread).
void InstallProductScriptApi();

// kRequestInstallScript for one engine; the caller holds the state's lock. Answers 1
// when everything was registered. A script error, a data folder that is not
// text, or any other failure is printed and answered with 0; nothing
// escapes, and the registration stops at the failing step.
int64_t RegisterProductScriptApi(Synth& synth, lua_State* L);

// The engine's show-modules-panel function for a state: called with a rack
// index, it calls callbacks.quorvaneShowModulesPanel(index) under lock
// (null: none). The low 32 bits of the value are read as a signed index;
// an index above 100000 becomes -1. A script error, or no function at that
// path, is printed. After the state has closed it does nothing.
Synth::ScriptCallback MakeShowModulesPanelFunction(lua_State* L, OSLockHandle lock);

// The engine's knob menu function for a state: called with a host
// parameter's 0-based index, it calls callbacks.quorvaneKnobMenu(index + 1)
// under lock, like the function above.
Synth::ScriptCallback MakeKnobMenuFunction(lua_State* L, OSLockHandle lock);

}  // namespace Quorvane
