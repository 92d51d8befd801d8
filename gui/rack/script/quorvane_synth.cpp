#include "gui/rack/script/quorvane_synth.h"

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
#include "document/script/undo_redo_manager.h"
#include "engine/module_factory.h"
#include "gui/juce/toolkit_hold.h"
#include "gui/rack/component_rack_container.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/module_preview_image.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/rack_system.h"
#include "gui/rack/script/panel_handles.h"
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
  const UndoRedoManager::EditAccess access(&synth);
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

// quorvaneSynth.setRackContainerComponent(container): the running document's
// racks go into the container at once, and every later document's too.
void SetRackContainerComponent(Synth& synth, juce::Component* container) {
  const UndoRedoManager::EditAccess access(&synth);
  auto rackContainer = std::make_unique<QuorvaneGUI::ComponentRackContainer>(*container);
  if (Document* document = synth.GetRunningDocument()) rackContainer->ShowRackView(*document);
  synth.AdoptRackContainer(std::move(rackContainer));
}

// moduleFactory.getImageForTypeName(type): the preview image (a copy of the
// handle, sharing the factory's pixels), or nil.
std::optional<juce::Image> GetImageForTypeName(ModuleFactory& factory,
                                               const std::string& typeName) {
  // Previews are drawn from real panels, which need the GUI framework; a
  // type without panel class has none (asking the factory would leave
  // another module in its preview graph on every call).
  const quorvane::ToolkitUse toolkit;
  if (!toolkit || !factory.HasModuleGUI(typeName)) {
    std::fprintf(stderr, "%s: module type %s does not exist.\n", "GetImageForTypeName",
                 typeName.c_str());
    return std::nullopt;
  }
  const PreviewImagePtr preview = factory.GetImageForTypeName(typeName);
  if (preview == nullptr) return std::nullopt;
  return preview->GetImage();
}

// The rack system of a document whose racks the rack editor shows, or null.
QuorvaneGUI::RackSystem* RackSystemOf(Document& document) {
  auto* view = dynamic_cast<QuorvaneGUI::RackDocumentView*>(&document.GetView());
  return view != nullptr ? view->GetRackSystem() : nullptr;
}

// CreateNewModule with atMouse: the new panel waits in the holding rack and
// follows the mouse until the user drops it (one undo step) or cancels (the
// module goes again, no step). Returns before the move ends.
bool CreateModuleAtMouse(Document& document, const std::string& typeName, std::string& code,
                         std::string& message) {
  code = kUnknownError;
  message.clear();
  const std::string failed = "Could not create module of type " + typeName;
  QuorvaneGUI::RackSystem* racks = RackSystemOf(document);
  if (racks == nullptr) {
    // No racks on screen: there is nothing to drag, so nothing is added.
    message = failed;
    return false;
  }
  QuorvaneGUI::ModuleMover& mover = *racks->GetModuleMover();
  // A move still running ends first, so that its completion cannot close the
  // operation opened below.
  mover.CancelNotDropped();

  racks->UserModuleOperationBegin("Add " +
                                  ModuleFactory::GetInstance().GetNiceNameForTypeName(typeName));
  int32_t result = kLoadGood;
  Module* module = nullptr;
  try {
    module = document.CreateModule(typeName, RackLayout::kHoldingRack, RackLayout::kAppend, nullptr,
                                   &result);
  } catch (const std::exception&) {
    racks->UserModuleOperationCancel();
    message = failed;
    return false;
  }
  RackPanel* face = module != nullptr ? racks->GetLayout().FindPanel(module) : nullptr;
  auto* panel = dynamic_cast<QuorvaneGUI::ModuleGUI*>(face);
  if (panel == nullptr) {
    // No panel to move: the module is taken back instead of starting a move
    // with nothing, and no step is recorded.
    if (face != nullptr) face->WillBeDestroyed();
    if (face != nullptr) racks->GetLayout().HideModuleFromRackSystem(face);
    if (module != nullptr) racks->GetSynthState().RemoveModule(module);
    racks->UserModuleOperationCancel();
    message = failed;
    return false;
  }
  juce::Component::SafePointer<QuorvaneGUI::RackSystem> owner(racks);
  mover.StartMoving({panel}, true, [owner](bool dropped) {
    if (owner == nullptr) return;
    if (dropped) {
      owner->UserModuleOperationEnd();
    } else {
      owner->UserModuleOperationCancel();
    }
  });
  return TranslateCreateResult(result, code, message);
}

}  // namespace

bool CreateNewModuleInDocument(Document* document, UndoRedoManager* undoManager,
                               const std::string& typeName, int rack, bool atMouse,
                               std::string& code, std::string& message) {
  if (document == nullptr) throw std::invalid_argument("CreateNewModule: no document");
  if (atMouse) return CreateModuleAtMouse(*document, typeName, code, message);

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
  // Preview images reach scripts as the toolkit's images (the toolkit fills
  // the class further when its first component starts).
  lua::Bind(L)
      .beginModule("platformGUI")
      .beginClass<juce::Image>("PlatformImage")
      .endClass()
      .endModule();
  lua::Bind(L)
      .beginModule("quorvaneSynth")
      .addVariable(
          "undoRedoManager",
          [engine]() -> UndoRedoManager* { return static_cast<UndoRedoManager*>(engine); },
          [engine](UndoRedoManager* manager) { AssignUndoRedoManager(*engine, manager); })
      .addFunction(
          "setRackContainerComponent",
          [engine](juce::Component* container) { SetRackContainerComponent(*engine, container); })
      .addFunction("getSpecialModuleGUI",
                   [engine](std::string key) {
                     const UndoRedoManager::EditAccess access(engine);
                     Document* document = engine->GetRunningDocument();
                     return ScriptPanelResult{
                         document != nullptr ? document->GetSpecialModuleGUI(key) : nullptr};
                   })
      // A number that changes whenever those panels are made anew; 0 without
      // a running document. Cheaper than looking the panels up every tick.
      .addFunction("getSpecialModulesStamp",
                   [engine]() -> double {
                     const UndoRedoManager::EditAccess access(engine);
                     const Document* document = engine->GetRunningDocument();
                     return document != nullptr
                                ? static_cast<double>(document->GetSpecialPanelsStamp())
                                : 0.0;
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
      .addFunction(
          "getImageForTypeName",
          [factory](std::string typeName) { return GetImageForTypeName(*factory, typeName); })
      .endModule()
      .beginClass<Document>("QuorvaneDocument")
      .addStaticFunction("getRunningDocument",
                         [engine]() -> Document* {
                           const UndoRedoManager::EditAccess access(engine);
                           return engine->GetRunningDocument();
                         })
      .addFunction("Serialize",
                   [engine](Document* self) {
                     const UndoRedoManager::EditAccess access(engine);
                     return RunningDocument(*engine, self).Serialize();
                   })
      .addFunction(
          "CreateNewModule",
          [engine](Document* self, std::string typeName, lua::Default<int, -1> rack, bool atMouse) {
            const UndoRedoManager::EditAccess access(engine);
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
