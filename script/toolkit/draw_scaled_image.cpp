#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {

void DrawScaledImage(juce::Graphics& g, const juce::Image& image, float x, float y, bool clipTest) {
  if (!image.isValid()) return;
  const juce::NamedValueSet& properties = *image.getProperties();
  float scaling = static_cast<float>(static_cast<double>(properties["scaling"]));
  if (scaling == 0.0f) scaling = 1.0f;
  float ox = 0.0f, oy = 0.0f;
  if (const juce::Array<juce::var>* offset = properties["offset"].getArray();
      offset != nullptr && offset->size() >= 2) {
    ox = static_cast<float>(static_cast<double>((*offset)[0]));
    oy = static_cast<float>(static_cast<double>((*offset)[1]));
  }
  const juce::AffineTransform transform =
      juce::AffineTransform::scale(scaling).translated(x + scaling * ox, y + scaling * oy);
  if (clipTest) {
    const juce::Rectangle<float> bounds = image.getBounds().toFloat().transformedBy(transform);
    if (!g.getClipBounds().toFloat().intersects(bounds)) return;
  }
  g.drawImageTransformed(image, transform, false);
}

}  // namespace QuorvaneGUI
