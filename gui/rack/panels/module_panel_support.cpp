/*
 * Gives the module registry its access to panels through one shared support object. For a preview,
 * a panel is built with the services of the preview racks, drawn into an image at double size and
 * then deleted through DestroyPanel.
 */
#include "gui/rack/panels/module_panel_support.h"

#include "gui/rack/module_gui.h"
#include "gui/rack/rack_system.h"

namespace QuorvaneGUI {

namespace {

// The preview rack system, deleted when the framework shuts down (its
// components must not outlive it).
class PreviewRacks : private juce::DeletedAtShutdown {
 public:
  static RackSystem& Get(Quorvane::SynthState& graph) {
    // The first call's graph is the one the racks keep; later calls get the same racks whatever
    // graph they pass.
    if (instance == nullptr) instance = new PreviewRacks(graph);
    return instance->racks;
  }

 private:
  explicit PreviewRacks(Quorvane::SynthState& graph) : racks(graph, 2, 1000, nullptr) {}
  // Clearing the pointer keeps Get from returning a deleted object.
  ~PreviewRacks() override { instance = nullptr; }

  RackSystem racks;
  static inline PreviewRacks* instance = nullptr;
};

}  // namespace

ModulePanelSupport::ModulePanelSupport() = default;

ModulePanelSupport::~ModulePanelSupport() = default;

void ModulePanelSupport::AdjustControlBounds(ModuleGUI& panel) {
  panel.AdjustControlBounds();
}

ModuleServiceProvider* ModulePanelSupport::PreviewServices(Quorvane::SynthState& previewGraph) {
  return &PreviewRacks::Get(previewGraph);
}

Quorvane::PreviewImagePtr ModulePanelSupport::DrawPreview(ModuleGUI& panel) {
  const int width = panel.getWidth() * 2;
  const int height = panel.getHeight() * 2;
  if (width <= 0 || height <= 0) return nullptr;
  juce::Image image(juce::Image::RGB, width, height, true);
  {
    juce::Graphics g(image);
    // An RGB image has no transparency, so parts the panel leaves unpainted show black.
    g.fillAll(juce::Colours::black);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    panel.paintEntireComponent(g, true);
  }
  // Records that the image is to be shown at half its pixel size, which undoes the doubling.
  image.getProperties()->set("scaling", 0.5);
  return std::make_shared<ModulePreviewImage>(image);
}

void ModulePanelSupport::DestroyPanel(ModuleGUI* panel) {
  delete panel;
}

ModulePanelSupport& ModulePanelSupport::Instance() {
  // Never destroyed: the registry may use it until the very end.
  static auto* support = new ModulePanelSupport();
  return *support;
}

}  // namespace QuorvaneGUI
