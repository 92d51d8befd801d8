#pragma once
// What the module registry needs of the rack editor to build panels and their
// preview images: a new panel fits its controls, preview panels are built on
// a private rack system of two racks 1000 wide (without undo) and painted at
// twice their size. GUI message thread only.

#include <juce_graphics/juce_graphics.h>

namespace QuorvaneGUI {

// A module type's preview image: the panel at twice its size, with the image
// property "scaling" 0.5.
class ModulePreviewImage {
 public:
  explicit ModulePreviewImage(juce::Image image) : image(std::move(image)) {}
  juce::Image image;
};

// Installs the rack editor's panel support into the process-wide module
// registry (once; later calls do nothing). The preview rack system lives
// while the GUI framework runs and is made again after a restart.
void InstallModulePanelSupport();

}  // namespace QuorvaneGUI
