#pragma once
// A module type's preview image, as the module registry keeps it for the
// module browser (drawn by the panel library's registry support).

#include <juce_graphics/juce_graphics.h>

#include <utility>

namespace QuorvaneGUI {

// A module's preview: its panel drawn at twice its size, image property
// "scaling" 0.5.
class ModulePreviewImage {
 public:
  explicit ModulePreviewImage(juce::Image image) : image(std::move(image)) {}
  const juce::Image& GetImage() const { return image; }

 private:
  juce::Image image;
};

}  // namespace QuorvaneGUI
