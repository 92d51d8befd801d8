/*
 * Gives the module registry its way to fit, preview and delete panels. PreviewServices creates the
 * private rack system on first use and hands it out as the provider for preview panels;
 * DrawPreview then paints such a panel into an image. The support object lives until the process
 * exits, the rack system only until the framework shuts down.
 */
#include "gui/rack/module_panel_support.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>

#include "engine/module_factory.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/rack_system.h"

namespace QuorvaneGUI {
namespace {

constexpr size_t kPreviewRackCount = 2;
constexpr int kPreviewRackWidth = 1000;

// The preview rack system, deleted when the GUI framework shuts down (its
// components and timer must not outlive the framework).
class PreviewRacks : public juce::DeletedAtShutdown {
 public:
  PreviewRacks(Quorvane::SynthState& graph, PreviewRacks*& slot)
      : racks(graph, kPreviewRackCount, kPreviewRackWidth, nullptr), slot(slot) {
    slot = this;
  }
  // Clearing the slot makes the next PreviewServices call build a new rack system instead of
  // returning a deleted one.
  ~PreviewRacks() override { slot = nullptr; }

  RackSystem racks;

 private:
  PreviewRacks*& slot;
};

class RackPanelSupport : public Quorvane::ModulePanelSupport {
 public:
  void AdjustControlBounds(ModuleGUI& panel) override { panel.AdjustControlBounds(); }

  ModuleServiceProvider* PreviewServices(Quorvane::SynthState& previewGraph) override {
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return nullptr;
    // The constructor stores the object in preview and the framework deletes it at shutdown, so
    // the result of new is not kept here.
    if (preview == nullptr) new PreviewRacks(previewGraph, preview);
    return &preview->racks;
  }

  Quorvane::PreviewImagePtr DrawPreview(ModuleGUI& panel) override {
    const int width = panel.getWidth();
    const int height = panel.getHeight();
    if (width <= 0 || height <= 0) return nullptr;
    juce::Image image(juce::Image::RGB, 2 * width, 2 * height, true);
    {
      juce::Graphics g(image);
      g.fillAll(juce::Colours::black);
      g.addTransform(juce::AffineTransform::scale(2.0f));
      panel.paintEntireComponent(g, true);
    }
    // Tells the reader to halve the pixel size: a 150 x 345 panel is stored as 300 x 690.
    image.getProperties()->set("scaling", 0.5);
    return std::make_shared<ModulePreviewImage>(std::move(image));
  }

  void DestroyPanel(ModuleGUI* panel) override { delete panel; }

 private:
  PreviewRacks* preview = nullptr;
};

}  // namespace

void InstallModulePanelSupport() {
  // Static because the registry is given its address.
  static RackPanelSupport support;
  static std::once_flag once;
  std::call_once(once, [] { Quorvane::ModuleFactory::GetInstance().SetPanelSupport(&support); });
}

}  // namespace QuorvaneGUI
