/*
 * Ties the host's view calls to the engine's editor through the wrapper, which is looked up again
 * on each use. Opening a view registers this GUI with the wrapper and then opens the editor in the
 * host's native view. Closing the view, or destroying the GUI while it is still registered, closes
 * the editor and clears that registration.
 */
#include "wrappers/aax/vst_aax_wrapper_gui.h"

#include "wrappers/aax/vst_aax_wrapper.h"

AAX_IEffectGUI* VSTAAXWrapperGUI::Create() {
  return new VSTAAXWrapperGUI();
}

VSTAAXWrapperGUI::~VSTAAXWrapperGUI() {
  VSTAAXWrapper* w = wrapper();
  if (w != nullptr && w->GUI() == this) {
    // Destroyed with its view still open: the editor closes with it.
    w->Dispatch(effEditClose);
    w->SetGUI(nullptr);
  }
}

// Null when no parameters object is set or it is of another class, so callers test the result
// before use.
VSTAAXWrapper* VSTAAXWrapperGUI::wrapper() const {
  return dynamic_cast<VSTAAXWrapper*>(GetEffectParameters());
}

AAX_Result VSTAAXWrapperGUI::GetViewSize(AAX_Point* size) const {
  VSTAAXWrapper* w = wrapper();
  if (w == nullptr || w->effect() == nullptr || size == nullptr) return AAX_ERROR_NULL_OBJECT;
  ERect* rect = nullptr;
  w->Dispatch(effEditGetRect, 0, 0, &rect);
  if (rect == nullptr) return AAX_ERROR_NULL_OBJECT;
  size->horz = static_cast<float>(rect->right - rect->left);
  size->vert = static_cast<float>(rect->bottom - rect->top);
  return AAX_SUCCESS;
}

void VSTAAXWrapperGUI::CreateViewContainer() {
  VSTAAXWrapper* w = wrapper();
  if (w == nullptr) return;
  // Registered before effEditOpen, so GUI() already returns this object while the editor opens.
  w->SetGUI(this);
  const std::int32_t type = GetViewContainerType();
  void* native = GetViewContainerPtr();
  if (w->effect() != nullptr && native != nullptr &&
      (type == AAX_eViewContainer_Type_NSView || type == AAX_eViewContainer_Type_HWND)) {
    w->Dispatch(effEditOpen, 0, 0, native);
  }
}

void VSTAAXWrapperGUI::DeleteViewContainer() {
  VSTAAXWrapper* w = wrapper();
  if (w == nullptr) return;
  w->Dispatch(effEditClose);
  w->SetGUI(nullptr);
}

void VSTAAXWrapperGUI::ResizeView(std::int32_t width, std::int32_t height) {
  AAX_IViewContainer* container = GetViewContainer();
  if (container == nullptr) return;
  AAX_Point size;
  size.vert = static_cast<float>(height);
  size.horz = static_cast<float>(width);
  container->SetViewSize(size);
}

void VSTAAXWrapperGUI::EffectGone() {
  ForgetEffectParameters();
}
