// The AAX plug-in's GUI: opens the engine's editor in the host's view
// container (an X11 window id under the HWND type on Linux, or an NSView)
// and passes the engine's resize requests on to the container. Runs on the
// host's main thread.
#pragma once

#include <cstdint>

#include "wrappers/aax/platform/aax_effect_gui.h"

class VSTAAXWrapper;

class VSTAAXWrapperGUI : public AAX_CEffectGUI {
 public:
  static AAX_IEffectGUI* Create();

  ~VSTAAXWrapperGUI() override;

  // The engine's editor rectangle; AAX_ERROR_NULL_OBJECT without a wrapper,
  // an engine or a rectangle.
  AAX_Result GetViewSize(AAX_Point* size) const override;

  // An engine resize request (width, height) for the open view.
  void ResizeView(std::int32_t width, std::int32_t height);
  // The wrapper is being destroyed: this GUI no longer reaches it.
  void EffectGone();

 protected:
  void CreateViewContents() override {}
  void CreateViewContainer() override;
  void DeleteViewContainer() override;

 private:
  VSTAAXWrapper* wrapper() const;
};
