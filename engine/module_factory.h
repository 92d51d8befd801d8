#pragma once
// The process-wide registry of module types: creators, panel creators, display
// names, collections, categories and state versions, keyed by type id. The
// patch document creates modules and panels through it; browsers and scripts
// list its collections, categories and types.
//
// The registry knows panels only as opaque QuorvaneGUI types. The panel library
// installs a ModulePanelSupport (before it registers panel creators) that lets
// a new panel fit its controls and draws preview images; without it no preview
// image is drawn.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugin/services/os_helpers.h"

namespace QuorvaneGUI {
class ModuleGUI;
class ModuleServiceProvider;
// A module's preview image, drawn at twice the panel's size with the image
// property "scaling" 0.5; defined by the panel library.
class ModulePreviewImage;
}  // namespace QuorvaneGUI

namespace Quorvane {

class Module;
class SynthState;

// Builds a module of one type in the given graph, with its controls declared and
// its ports finalised. The result holds one reference, which the caller owns.
using ModuleCreator = std::function<Module*(SynthState& synthState)>;
// Builds the panel of a module; the caller owns the result. May throw.
using ModuleGUICreator = std::function<QuorvaneGUI::ModuleGUI*(
    QuorvaneGUI::ModuleServiceProvider* services, Module* module)>;
using PreviewImagePtr = std::shared_ptr<QuorvaneGUI::ModulePreviewImage>;

// What the registry needs of the panel library (GUI thread only, except
// AdjustControlBounds, which runs under the registry lock on the creating thread).
class ModulePanelSupport {
 public:
  virtual ~ModulePanelSupport() = default;
  // Every control of a new panel that has adjustable bounds adjusts them.
  virtual void AdjustControlBounds(QuorvaneGUI::ModuleGUI& panel) = 0;
  // The services that preview panels are built with: a rack system of two racks,
  // 1000 units wide, around previewGraph, without undo; made once, kept until exit.
  virtual QuorvaneGUI::ModuleServiceProvider* PreviewServices(SynthState& previewGraph) = 0;
  // Paints panel and its children, scaled by 2, into a new black RGB image of
  // twice its width and height whose property "scaling" is 0.5.
  virtual PreviewImagePtr DrawPreview(QuorvaneGUI::ModuleGUI& panel) = 0;
  // Disposes of a panel that was built only to draw its preview.
  virtual void DestroyPanel(QuorvaneGUI::ModuleGUI* panel) = 0;
};

class ModuleFactory {
 public:
  ModuleFactory();
  ~ModuleFactory();
  ModuleFactory(const ModuleFactory&) = delete;
  ModuleFactory& operator=(const ModuleFactory&) = delete;

  // The process-wide registry, created on first use.
  static ModuleFactory& GetInstance();
  // The process-wide registry lock (re-entrant), created on first use. Taken by
  // registration, module creation, panel creation and HasModuleGUI.
  static OSLockHandle GetLock();

  // Holds the registry lock for its scope, also when an exception passes.
  class ScopedLock {
   public:
    ScopedLock() : lock_(GetLock()) { OSEnterLock(lock_); }
    ~ScopedLock() { OSLeaveLock(lock_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    OSLockHandle lock_;
  };

  // Registers a module type; the caller holds the registry lock. A type id that
  // is already registered is refused with a message and the first one stays.
  void RegisterModuleTypeImp(ModuleCreator creator, const std::string& typeId,
                             const std::string& niceName, const std::string& miniName,
                             const std::string& collection,
                             const std::vector<std::string>& categories, int32_t stateVersion);
  // Registers the panel creator of a type (the type need not be registered);
  // the caller holds the registry lock. A second one is refused with a message.
  void RegisterModuleGUIImp(ModuleGUICreator creator, const std::string& typeId);

  // Registers the type served by the front class Front in registry; the caller
  // holds the registry lock. Its creator builds Front(synthState, frontArgs...)
  // (see module_wrapper.h, CreateModuleOf).
  template <class Front, class... FrontArgs>
  static void RegisterModuleType(ModuleFactory& registry, const std::string& typeId,
                                 const std::string& niceName, const std::string& miniName,
                                 const std::string& collection,
                                 const std::vector<std::string>& categories, int32_t stateVersion,
                                 FrontArgs... frontArgs);
  // The same in the process-wide registry, under the registry lock: one
  // statement registers a type.
  template <class Front, class... FrontArgs>
  static void RegisterModuleType(const std::string& typeId, const std::string& niceName,
                                 const std::string& miniName, const std::string& collection,
                                 const std::vector<std::string>& categories, int32_t stateVersion,
                                 FrontArgs... frontArgs) {
    ScopedLock lock;
    RegisterModuleType<Front>(GetInstance(), typeId, niceName, miniName, collection, categories,
                              stateVersion, frontArgs...);
  }

  // Registers a panel creator that builds Panel(services, module), in the
  // process-wide registry, under the registry lock.
  template <class Panel>
  static void RegisterModuleGUI(const std::string& typeId) {
    ScopedLock lock;
    GetInstance().RegisterModuleGUIImp(
        [](QuorvaneGUI::ModuleServiceProvider* services,
           Module* module) -> QuorvaneGUI::ModuleGUI* { return new Panel(services, module); },
        typeId);
  }

  // Creates a module of the type in synthState, under the registry lock: runs the
  // creator, sets type name and state version, calls OnCreated and adds the
  // module to the graph (lock order: registry, then graph). Null, with a
  // message, for an unknown type. The caller owns the returned reference.
  // Exceptions of the creator pass to the caller with the lock released.
  Module* CreateModule(const std::string& typeId, SynthState& synthState);
  // Creates the panel of a module, under the registry lock. Null, with a
  // message, when the type has no panel creator.
  QuorvaneGUI::ModuleGUI* CreateModuleGUI(const std::string& typeId,
                                          QuorvaneGUI::ModuleServiceProvider* services,
                                          Module* module);

  bool HasModuleType(const std::string& typeId) const;
  bool HasModuleGUI(const std::string& typeId) const;

  // Visible names (non-empty lists, not beginning with "_"), in no particular order.
  std::vector<std::string> GetCategories() const;
  std::vector<std::string> GetCollections() const;
  // Type ids in registration order, hidden types included; empty for an unknown name.
  std::vector<std::string> GetTypeNamesForCategory(const std::string& category) const;
  std::vector<std::string> GetTypeNamesForCollection(const std::string& collection) const;

  // Display names; an empty string, with a message, for an unknown type.
  std::string GetNiceNameForTypeName(const std::string& typeId) const;
  std::string GetMiniNameForTypeName(const std::string& typeId) const;
  // The type's preview image, drawn on first request (GUI thread only); null,
  // with a message, for a type without a panel or when no panel support is installed.
  PreviewImagePtr GetImageForTypeName(const std::string& typeId);

  // Installs the panel library's support (null removes it); not owned.
  void SetPanelSupport(ModulePanelSupport* support);
  // The graph that preview modules are created in: 44100 Hz, 22-sample
  // blocks, made on first use and kept until exit.
  static SynthState& GetPreviewSynthState();

 private:
  using NameLists = std::unordered_map<std::string, std::vector<std::string>>;

  static std::vector<std::string> VisibleNames(const NameLists& lists);
  static std::vector<std::string> ListFor(const NameLists& lists, const std::string& name);
  std::string NameFor(const std::unordered_map<std::string, std::string>& names,
                      const std::string& typeId, const char* operation) const;

  std::unordered_map<std::string, ModuleCreator> creators_;
  std::unordered_map<std::string, ModuleGUICreator> panelCreators_;
  NameLists collections_;
  NameLists categories_;
  std::unordered_map<std::string, int32_t> versions_;
  std::unordered_map<std::string, std::string> niceNames_;
  std::unordered_map<std::string, std::string> miniNames_;
  std::unordered_map<std::string, PreviewImagePtr> previewImages_;
  ModulePanelSupport* panelSupport_ = nullptr;
};

}  // namespace Quorvane

#include "engine/module_wrapper.h"

namespace Quorvane {

template <class Front, class... FrontArgs>
void ModuleFactory::RegisterModuleType(ModuleFactory& registry, const std::string& typeId,
                                       const std::string& niceName, const std::string& miniName,
                                       const std::string& collection,
                                       const std::vector<std::string>& categories,
                                       int32_t stateVersion, FrontArgs... frontArgs) {
  registry.RegisterModuleTypeImp(
      [frontArgs...](SynthState& synthState) -> Module* {
        return CreateModuleOf<Front>(synthState, frontArgs...);
      },
      typeId, niceName, miniName, collection, categories, stateVersion);
}

}  // namespace Quorvane
