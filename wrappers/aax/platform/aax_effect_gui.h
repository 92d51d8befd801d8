// The plug-in side base of an effect's GUI in our AAX layer: it keeps the
// instance's effect parameters and the host's view container, and turns a
// new container into CreateViewContainer and its removal into
// DeleteViewContainer.
#pragma once

#include "wrappers/aax/platform/aax_interfaces.h"

class AAX_CEffectGUI : public AAX_IEffectGUI {
 public:
  AAX_CEffectGUI();
  ~AAX_CEffectGUI() override;
  AAX_CEffectGUI(const AAX_CEffectGUI&) = delete;
  AAX_CEffectGUI& operator=(const AAX_CEffectGUI&) = delete;

  // Keeps the effect parameters, then CreateViewContents.
  AAX_Result Initialize(AAX_IEffectParameters* effectParameters) override;
  AAX_Result GetViewSize(AAX_Point* size) const override;
  // A container (replacing an earlier one, which is closed first):
  // CreateViewContainer; null: DeleteViewContainer when one was open.
  AAX_Result SetViewContainer(AAX_IViewContainer* container) override;

 protected:
  virtual void CreateViewContents() {}
  virtual void CreateViewContainer() {}
  virtual void DeleteViewContainer() {}

  AAX_IEffectParameters* GetEffectParameters() const { return effectParameters_; }
  // For an effect that goes before its GUI: the GUI no longer reaches it.
  void ForgetEffectParameters() { effectParameters_ = nullptr; }
  AAX_IViewContainer* GetViewContainer() const { return container_; }
  std::int32_t GetViewContainerType() const;
  void* GetViewContainerPtr() const;

 private:
  AAX_IEffectParameters* effectParameters_ = nullptr;
  AAX_IViewContainer* container_ = nullptr;
};
