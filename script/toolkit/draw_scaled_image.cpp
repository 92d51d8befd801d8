/*
 * Paints images that carry their resolution and offset in their own property set. DrawScaledImage
 * reads both on each call and folds them into one transform, so a changed property counts at the
 * next paint.
 */
#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {

juce::Point<float> GetImageOffset(const juce::Image& image) {
  if (!image.isValid()) return {};
  const juce::var* offset = image.getProperties()->getVarPointer("offset");
  if (offset == nullptr) return {};
  const juce::Array<juce::var>* pair = offset->getArray();
  if (pair == nullptr || pair->size() != 2) return {};
  const juce::var& first = pair->getReference(0);
  const juce::var& second = pair->getReference(1);
  // Only real numbers pass; a var would otherwise turn a string or a boolean into a number
  // silently.
  const auto isNumber = [](const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); };
  if (!isNumber(first) || !isNumber(second)) return {};
  return {static_cast<float>(static_cast<double>(first)),
          static_cast<float>(static_cast<double>(second))};
}

void DrawScaledImage(juce::Graphics& g, const juce::Image& image, float x, float y, bool clipTest) {
  if (!image.isValid()) return;
  float scaling = static_cast<float>(
      static_cast<double>(image.getProperties()->getWithDefault("scaling", juce::var(0.0))));
  if (scaling == 0.0f) scaling = 1.0f;
  const juce::Point<float> offset = GetImageOffset(image);
  // Scaling comes last, so x is divided by it first: scaling 0.5, x 10 and offset 4 put the left
  // edge at (4 + 20) * 0.5 = 12.
  const juce::AffineTransform transform =
      scaling == 1.0f
          ? juce::AffineTransform::translation(offset.x + x, offset.y + y)
          : juce::AffineTransform::translation(offset.x + x / scaling, offset.y + y / scaling)
                .scaled(scaling);
  if (clipTest) {
    const juce::Rectangle<int> bounds =
        image.getBounds().toFloat().transformedBy(transform).toNearestInt();
    if (!g.getClipBounds().intersects(bounds)) return;
  }
  g.drawImageTransformed(image, transform, false);
}

juce::Image ScaledToHalf(const juce::Image& image) {
  if (!image.isValid()) return {};
  // An odd size rounds up: 5 pixels give 3, the last one half covered.
  juce::Image half(juce::Image::ARGB, (image.getWidth() + 1) / 2, (image.getHeight() + 1) / 2,
                   true);
  juce::Graphics g(half);
  g.addTransform(juce::AffineTransform::scale(0.5f));
  g.setOpacity(1.0f);
  g.drawImageAt(image, 0, 0);
  return half;
}

}  // namespace QuorvaneGUI
