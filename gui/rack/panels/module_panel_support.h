#pragma once
// What the module registry needs of the panel library: fitting a new panel's
// controls to their bitmaps, and the preview images of the module browser,
// drawn from panels built on a private rack system.

#include <juce_graphics/juce_graphics.h>

#include <memory>

#include "engine/module_factory.h"
#include "gui/rack/module_preview_image.h"

namespace QuorvaneGUI {

class ModulePanelSupport : public Quorvane::ModulePanelSupport {
 public:
  ModulePanelSupport();
  ~ModulePanelSupport() override;

  void AdjustControlBounds(ModuleGUI& panel) override;
  // Two racks 1000 wide around the preview graph, without undo; made on the
  // first call and kept until the GUI framework shuts down.
  ModuleServiceProvider* PreviewServices(Quorvane::SynthState& previewGraph) override;
  Quorvane::PreviewImagePtr DrawPreview(ModuleGUI& panel) override;
  void DestroyPanel(ModuleGUI* panel) override;

  // The support the registration installs; lives until exit.
  static ModulePanelSupport& Instance();
};

}  // namespace QuorvaneGUI
