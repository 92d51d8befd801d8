/*
 * Carries the two texts between the module and the patch's string map, and keeps a link to at most
 * one panel, which is told whenever the module drops it for another panel or ends.
 */
#include "modules/processors/patch_info.h"

#include <utility>

#include "engine/module_factory.h"

namespace QuorvaneModules {

PatchInfo::~PatchInfo() {
  // The link is cleared before the call, so a DetachPanel made from inside it matches nothing.
  if (PatchInfoPanel* panel = std::exchange(panel_, nullptr)) panel->DetachedFromModule();
}

void PatchInfo::SaveStrings(StringMap& strings) {
  strings.emplace(kDescriptionKey, description_);
  strings.emplace(kSoundDesignerKey, soundDesigner_);
}

bool PatchInfo::LoadStrings(const StringMap& strings) {
  if (auto found = strings.find(kDescriptionKey); found != strings.end()) {
    description_ = found->second;
  }
  if (auto found = strings.find(kSoundDesignerKey); found != strings.end()) {
    soundDesigner_ = found->second;
  }
  // Both current texts are shown, including one whose key was absent and so kept its old value.
  if (panel_ != nullptr) panel_->ShowTexts(description_, soundDesigner_);
  return true;
}

void PatchInfo::AttachPanel(PatchInfoPanel* panel) {
  // Without this return, attaching the same panel again would tell it that it is detached while
  // panel_ still points to it.
  if (panel == panel_) return;
  if (PatchInfoPanel* previous = std::exchange(panel_, panel)) previous->DetachedFromModule();
}

void PatchInfo::DetachPanel(PatchInfoPanel* panel) {
  if (panel != nullptr && panel == panel_) panel_ = nullptr;
}

void RegisterPatchInfoType() {
  Quorvane::ModuleFactory::RegisterModuleType<PatchInfo>("PatchInfo", "Patch Info", "Patch Info",
                                                         "Quorvane", {"Visualisers"}, 1);
}

}  // namespace QuorvaneModules
