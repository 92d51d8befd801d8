#include "gui/rack/script_synth_tables.h"

#include <lauxlib.h>
#include <lua.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/document_message.h"
#include "document/rack_layout.h"
#include "document/script/lua_undo_redo.h"
#include "engine/module_factory.h"
#include "gui/rack/script_panels.h"
#include "script/lua_bind.h"

namespace Quorvane {

// A panel returned to a script (see script_panels.h).
struct ScriptPanelResult {
  RackPanel* panel = nullptr;
};

}  // namespace Quorvane

template <>
struct zyq::lua::Stack<Quorvane::ScriptPanelResult> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, const Quorvane::ScriptPanelResult& result) {
    Quorvane::PushPanelToScript(L, result.panel);
  }
};

namespace Quorvane {
namespace {

namespace lua = zyq::lua;

constexpr const char* kUnknownError = "kUnknownError";

// ok and message of a creation result; the code's name comes from the
// document.
bool TranslateCreateResult(int32_t result, std::string& code, std::string& message) {
  code = std::string(CreateModuleResultName(result));
  switch (result) {
    case kLoadGood:
      message.clear();
      return true;
    case kLoadTooManyModulationValues:
    case kLoadUnknownValues:
    case kLoadStringsError:
    case kLoadDataError:
    case kLoadNewerVersion:
      message = "Unexpected error in CreateNewModule.";
      return true;
    case kNoSpaceLeft:
      message = "Sorry, there is not enough space remaining for this module.";
      return false;
    default:
      code = kUnknownError;
      message = "Unknown error in CreateNewModule.";
      return true;
  }
}

// The document a script object stands for, when it is still the running
// one. A document that was replaced (load, undo, redo) is gone: its script
// objects must not reach it.
Document& RunningDocument(Synth& synth, Document* self) {
  if (self == nullptr || self != synth.GetRunningDocument())
    throw std::runtime_error("QuorvaneDocument: the document is no longer the running patch");
  return *self;
}

// One optional number of the settings table at index 1: nil gives nothing,
// anything but a number raises the runtime's type error.
std::optional<double> OptionalNumberField(lua_State* L, const char* key) {
  lua_getfield(L, 1, key);
  std::optional<double> value;
  if (!lua_isnil(L, -1)) {
    if (!lua_isnumber(L, -1))
      luaL_error(L, "%s: number expected, got %s", key, luaL_typename(L, -1));
    value = lua_tonumber(L, -1);
  }
  lua_pop(L, 1);
  return value;
}

// quorvaneSynth.setGlobalMidiSettings(settings). Every field is read before
// anything is stored: a bad field leaves the engine's settings as they were.
void SetGlobalMidiSettings(Synth& synth, lua_State* L) {
  if (!lua_istable(L, 1)) throw std::runtime_error("LoadGlobalMidiSettings: expected table");
  GlobalMidiSettingsTable table;
  lua_getfield(L, 1, "mpeEnabled");
  const bool mpe = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  if (mpe) {
    table.mpeEnabled = true;
  } else {
    table.pitchBendRange = OptionalNumberField(L, "pitchBendRange");
    table.mod1 = OptionalNumberField(L, "mod1");
    table.mod2 = OptionalNumberField(L, "mod2");
    lua_getfield(L, 1, "supportsHighResCC");
    table.supportsHighResCC = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
  }
  synth.LoadGlobalMidiSettings(table);
}

// Only the engine's own manager can be assigned: it is the only one a script
// of this engine reaches, and taking over another engine's commands would
// restore that engine's patches into this one.
void AssignUndoRedoManager(Synth& synth, UndoRedoManager* manager) {
  if (manager != static_cast<UndoRedoManager*>(&synth))
    throw std::runtime_error(
        "quorvaneSynth.undoRedoManager: only the engine's own undo manager can be assigned");
}

}  // namespace

bool CreateNewModuleInDocument(Document* document, UndoRedoManager* undoManager,
                               const std::string& typeName, int rack, bool atMouse,
                               std::string& code, std::string& message) {
  // The module mover of the rack editor places a module at the mouse; this
  // is where it joins.
  if (atMouse)
    throw std::invalid_argument(
        "CreateNewModule: placing a module at the mouse needs the rack editor");
  if (document == nullptr) throw std::invalid_argument("CreateNewModule: no document");

  code = kUnknownError;
  message.clear();
  int32_t result = kLoadGood;
  Module* module = nullptr;
  bool begun = false;
  try {
    const std::string label =
        "Add " + ModuleFactory::GetInstance().GetNiceNameForTypeName(typeName);
    if (undoManager != nullptr) {
      undoManager->BeginFullPatchCommand(label);
      begun = true;
    }
    const int64_t target = rack >= -1 ? rack : RackLayout::kChooseRack;
    module = document->CreateModule(typeName, target, RackLayout::kAppend, nullptr, &result);
  } catch (const std::exception&) {
    if (begun) undoManager->CancelFullPatchCommand();
    code = kUnknownError;
    message = "Could not create module of type " + typeName;
    return false;
  }

  if (module == nullptr) {
    // Nothing was added (no rack had room): no undo step that changes nothing.
    if (begun) undoManager->CancelFullPatchCommand();
  } else {
    if (begun) {
      try {
        undoManager->FinalizeFullPatchCommand("", "");
      } catch (const std::exception& e) {
        // A stack listener's error; the step is recorded and the module stays.
        std::fprintf(stderr, "CreateNewModule: %s\n", e.what());
      }
    }
    document->ScrollModuleIntoView(module);
  }
  return TranslateCreateResult(result, code, message);
}

void RegisterQuorvaneSynthTable(lua_State* L, Synth& synth) {
  Synth* engine = &synth;
  ModuleFactory* factory = &ModuleFactory::GetInstance();
  lua::Bind(L)
      .beginModule("quorvaneSynth")
      .addVariable(
          "undoRedoManager",
          [engine]() -> UndoRedoManager* { return static_cast<UndoRedoManager*>(engine); },
          [engine](UndoRedoManager* manager) { AssignUndoRedoManager(*engine, manager); })
      // setRackContainerComponent joins here with platformGUI.Component: its
      // argument is a component of the rack editor.
      .addFunction("getSpecialModuleGUI",
                   [engine](std::string key) {
                     Document* document = engine->GetRunningDocument();
                     return ScriptPanelResult{
                         document != nullptr ? document->GetSpecialModuleGUI(key) : nullptr};
                   })
      .addFunction("setGlobalMidiSettings",
                   [engine](lua_State* state) { SetGlobalMidiSettings(*engine, state); })
      .beginModule("moduleFactory")
      .addFunction("getCategories", [factory]() { return factory->GetCategories(); })
      .addFunction("getCollections", [factory]() { return factory->GetCollections(); })
      .addFunction(
          "getTypeNamesForCategory",
          [factory](std::string category) { return factory->GetTypeNamesForCategory(category); })
      .addFunction("getTypeNamesForCollection",
                   [factory](std::string collection) {
                     return factory->GetTypeNamesForCollection(collection);
                   })
      .addFunction(
          "getNiceNameForTypeName",
          [factory](std::string typeName) { return factory->GetNiceNameForTypeName(typeName); })
      // getImageForTypeName joins here with the rack editor: preview images
      // are drawn from panels and handed out as PlatformImage objects.
      .endModule()
      .beginClass<Document>("QuorvaneDocument")
      .addStaticFunction("getRunningDocument",
                         [engine]() -> Document* { return engine->GetRunningDocument(); })
      .addFunction("Serialize",
                   [engine](Document* self) { return RunningDocument(*engine, self).Serialize(); })
      .addFunction(
          "CreateNewModule",
          [engine](Document* self, std::string typeName, lua::Default<int, -1> rack, bool atMouse) {
            Document& document = RunningDocument(*engine, self);
            std::string code;
            std::string message;
            const bool ok = CreateNewModuleInDocument(&document, engine, typeName, rack.value,
                                                      atMouse, code, message);
            return std::make_tuple(ok, code, message);
          })
      .endClass()
      .endModule();
}

}  // namespace Quorvane
