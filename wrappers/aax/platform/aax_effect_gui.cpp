/*
 * Tracks the GUI's view container and counts the object among the module's live ones from
 * construction to destruction. Initialize must come first for the hooks to find the effect
 * parameters.
 */
#include "wrappers/aax/platform/aax_effect_gui.h"

#include "wrappers/aax/platform/aax_entry_points.h"

AAX_CEffectGUI::AAX_CEffectGUI() {
  AAX_Objects::Created();
}

AAX_CEffectGUI::~AAX_CEffectGUI() {
  AAX_Objects::Destroyed();
}

AAX_Result AAX_CEffectGUI::Initialize(AAX_IEffectParameters* effectParameters) {
  effectParameters_ = effectParameters;
  CreateViewContents();
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::GetViewSize(AAX_Point*) const {
  return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectGUI::SetViewContainer(AAX_IViewContainer* container) {
  // The old container stays set while DeleteViewContainer runs, so an override can still reach it.
  // Passing the same container again closes and reopens the view.
  if (container_ != nullptr) {
    DeleteViewContainer();
    container_ = nullptr;
  }
  if (container != nullptr) {
    container_ = container;
    CreateViewContainer();
  }
  return AAX_SUCCESS;
}

std::int32_t AAX_CEffectGUI::GetViewContainerType() const {
  return container_ != nullptr ? container_->GetType() : AAX_eViewContainer_Type_NULL;
}

void* AAX_CEffectGUI::GetViewContainerPtr() const {
  return container_ != nullptr ? container_->GetPtr() : nullptr;
}
