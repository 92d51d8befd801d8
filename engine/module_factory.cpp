/*
 * Keeps one process-wide registry that maps type ids to creators for modules and for their panels,
 * with names, categories, collections and state versions beside them, and builds objects from it.
 * Registration fills the maps; CreateModule and CreateModuleGUI look a creator up by id, run it
 * and finish setting up what it returns. The name and list queries read the same maps and hand
 * back copies. Preview images are drawn on first request from a temporary module and panel, then
 * kept by type id. Drawing one needs the object given to SetPanelSupport, so that call has to come
 * first.
 */
#include "engine/module_factory.h"

#include <cstdio>

#include "engine/module.h"
#include "engine/synth_state.h"

namespace Quorvane {

namespace {

// Owns the registry lock until process exit.
struct RegistryLock {
  RegistryLock() : handle(OSCreateLock()) {}
  ~RegistryLock() { OSDestroyLock(handle); }
  // A copy would hold the same handle, and the second destructor would destroy it again.
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

  OSLockHandle handle;
};

}  // namespace

ModuleFactory::ModuleFactory() = default;
ModuleFactory::~ModuleFactory() = default;

ModuleFactory& ModuleFactory::GetInstance() {
  static ModuleFactory registry;
  return registry;
}

OSLockHandle ModuleFactory::GetLock() {
  // Created by the first call; C++ makes this initialisation happen once even if several threads
  // arrive together.
  static RegistryLock lock;
  return lock.handle;
}

SynthState& ModuleFactory::GetPreviewSynthState() {
  // Kept until exit on purpose: preview modules and panels may refer to it
  // while other statics are being destroyed.
  static SynthState* const previewGraph = new SynthState(44100.0f, 22);
  return *previewGraph;
}

// The first registration of an id wins: a repeat is reported and returns before any map is
// touched, so the maps keep describing the same type.
void ModuleFactory::RegisterModuleTypeImp(ModuleCreator creator, const std::string& typeId,
                                          const std::string& niceName, const std::string& miniName,
                                          const std::string& collection,
                                          const std::vector<std::string>& categories,
                                          int32_t stateVersion) {
  if (creators_.count(typeId) != 0) {
    std::fprintf(stderr,
                 "RegisterModuleTypeImp: trying to register module type with name %s, but it "
                 "already exists.",
                 typeId.c_str());
    return;
  }
  creators_.emplace(typeId, std::move(creator));
  // A type with categories {"A", "B"} is appended to both lists, and a list comes into being with
  // its first type.
  for (const std::string& category : categories) categories_[category].push_back(typeId);
  collections_[collection].push_back(typeId);
  versions_[typeId] = stateVersion;
  niceNames_[typeId] = niceName;
  miniNames_[typeId] = miniName;
}

void ModuleFactory::RegisterModuleGUIImp(ModuleGUICreator creator, const std::string& typeId) {
  // Checked against the panel map alone, so a panel can be registered before its module type, or
  // without one.
  if (panelCreators_.count(typeId) != 0) {
    std::fprintf(stderr,
                 "RegisterModuleGUIImp: trying to register module type with name %s, but it "
                 "already exists.",
                 typeId.c_str());
    return;
  }
  panelCreators_.emplace(typeId, std::move(creator));
}

Module* ModuleFactory::CreateModule(const std::string& typeId, SynthState& synthState) {
  ScopedLock lock;
  const auto found = creators_.find(typeId);
  if (found == creators_.end()) {
    std::fprintf(stderr, "CreateModule: module type %s does not exist.\n", typeId.c_str());
    return nullptr;
  }
  const auto version = versions_.find(typeId);
  const int32_t stateVersion = version == versions_.end() ? 0 : version->second;

  // A copy, so that nothing the creator does to the registry can pull it away.
  const ModuleCreator creator = found->second;
  Module* module = creator(synthState);
  if (module == nullptr) return nullptr;
  // The type name and state version are set before OnCreated, so they are in place when it runs,
  // and the graph gets the module only once OnCreated has succeeded. If a step throws, the
  // reference held here is released, because the caller never receives the pointer. On success
  // that reference passes to the caller, who must release it as GetImageForTypeName does.
  try {
    module->SetTypeName(typeId);
    module->SetStateVersion(static_cast<uint32_t>(stateVersion));
    module->OnCreated();
    synthState.AddModule(module);
  } catch (...) {
    module->Release();
    throw;
  }
  return module;
}

// Services and module go to the creator as they come, null included.
QuorvaneGUI::ModuleGUI* ModuleFactory::CreateModuleGUI(const std::string& typeId,
                                                       QuorvaneGUI::ModuleServiceProvider* services,
                                                       Module* module) {
  ScopedLock lock;
  const auto found = panelCreators_.find(typeId);
  if (found == panelCreators_.end()) {
    std::fprintf(stderr, "CreateModuleGUI: module type %s does not exist.", typeId.c_str());
    return nullptr;
  }
  const ModuleGUICreator creator = found->second;
  QuorvaneGUI::ModuleGUI* panel = creator(services, module);
  if (panel != nullptr && panelSupport_ != nullptr) {
    // If the adjustment throws, the panel is destroyed here, since no caller has its pointer yet.
    try {
      panelSupport_->AdjustControlBounds(*panel);
    } catch (...) {
      panelSupport_->DestroyPanel(panel);
      throw;
    }
  }
  return panel;
}

bool ModuleFactory::HasModuleType(const std::string& typeId) const {
  return creators_.count(typeId) != 0;
}

bool ModuleFactory::HasModuleGUI(const std::string& typeId) const {
  ScopedLock lock;
  return panelCreators_.count(typeId) != 0;
}

std::vector<std::string> ModuleFactory::VisibleNames(const NameLists& lists) {
  std::vector<std::string> names;
  for (const auto& [name, typeIds] : lists) {
    // The empty test has to precede front(), which is undefined on an empty string. "Filter" would
    // be listed, "_Filter" would not.
    if (!typeIds.empty() && !name.empty() && name.front() != '_') names.push_back(name);
  }
  return names;
}

std::vector<std::string> ModuleFactory::ListFor(const NameLists& lists, const std::string& name) {
  // An unknown name gets an empty list; nothing is added to the map, so a query
  // never changes the registry.
  const auto found = lists.find(name);
  return found == lists.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> ModuleFactory::GetCategories() const {
  return VisibleNames(categories_);
}

std::vector<std::string> ModuleFactory::GetCollections() const {
  return VisibleNames(collections_);
}

std::vector<std::string> ModuleFactory::GetTypeNamesForCategory(const std::string& category) const {
  return ListFor(categories_, category);
}

std::vector<std::string> ModuleFactory::GetTypeNamesForCollection(
    const std::string& collection) const {
  return ListFor(collections_, collection);
}

// The operation is only the caller's name for the message. An unknown id yields an empty string.
std::string ModuleFactory::NameFor(const std::unordered_map<std::string, std::string>& names,
                                   const std::string& typeId, const char* operation) const {
  const auto found = names.find(typeId);
  if (found == names.end()) {
    std::fprintf(stderr, "%s: module type %s does not exist.\n", operation, typeId.c_str());
    return {};
  }
  return found->second;
}

std::string ModuleFactory::GetNiceNameForTypeName(const std::string& typeId) const {
  return NameFor(niceNames_, typeId, "GetNiceNameForTypeName");
}

std::string ModuleFactory::GetMiniNameForTypeName(const std::string& typeId) const {
  return NameFor(miniNames_, typeId, "GetMiniNameForTypeName");
}

// Takes no lock itself; the two create calls each take their own.
PreviewImagePtr ModuleFactory::GetImageForTypeName(const std::string& typeId) {
  auto stored = previewImages_.find(typeId);
  if (stored == previewImages_.end()) {
    SynthState& previewGraph = GetPreviewSynthState();
    Module* module = CreateModule(typeId, previewGraph);
    QuorvaneGUI::ModuleServiceProvider* services =
        panelSupport_ != nullptr ? panelSupport_->PreviewServices(previewGraph) : nullptr;
    QuorvaneGUI::ModuleGUI* panel = nullptr;
    try {
      panel = CreateModuleGUI(typeId, services, module);
      if (panel != nullptr && panelSupport_ != nullptr) {
        // Only a real image is stored, so a type that produced none is tried again on the next
        // request.
        if (PreviewImagePtr image = panelSupport_->DrawPreview(*panel)) {
          stored = previewImages_.emplace(typeId, std::move(image)).first;
        }
        // The panel goes first, while the module it was built for is still referenced here.
        panelSupport_->DestroyPanel(panel);
        panel = nullptr;
      }
    } catch (...) {
      if (panel != nullptr && panelSupport_ != nullptr) panelSupport_->DestroyPanel(panel);
      if (module != nullptr) module->Release();
      throw;
    }
    // The preview graph keeps its own references to the module.
    if (module != nullptr) module->Release();
  }
  // Reached for an unknown type, and also when no panel, panel support or image was available.
  if (stored == previewImages_.end()) {
    std::fprintf(stderr, "%s: module type %s does not exist.\n", "GetImageForTypeName",
                 typeId.c_str());
    return nullptr;
  }
  return stored->second;
}

// Only the pointer is kept, so the object must outlive its use here. With null, bounds are not
// adjusted and no new previews are drawn.
void ModuleFactory::SetPanelSupport(ModulePanelSupport* support) {
  panelSupport_ = support;
}

}  // namespace Quorvane
