// Draws a picture at its logical size: images stored at a higher resolution
// carry the property "scaling" (and optionally "offset", a two-number array).
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace QuorvaneGUI {

// Draws image scaled by its "scaling" s (0 or missing: 1) with its top-left
// corner at (x + s * ox, y + s * oy), (ox, oy) its offset (GetImageOffset),
// at the context's current opacity. With clipTest, an image whose rectangle,
// rounded to whole pixels, lies outside the clip is skipped. A null image
// draws nothing.
void DrawScaledImage(juce::Graphics& g, const juce::Image& image, float x, float y, bool clipTest);

// The image drawn at half its size into a new image of half its size
// (rounded up), transparent where it leaves room. Where a screen shows a
// twice-size picture at half scale on whole pixels, a plain copy of this
// gives the pixels of scaling the picture at every paint (drawn at an
// opacity below 1, within a rounding step), for less.
// A null image gives a null image.
juce::Image ScaledToHalf(const juce::Image& image);

// The image property "offset" when it is an array of exactly two numbers;
// (0, 0) otherwise, also for a null image.
juce::Point<float> GetImageOffset(const juce::Image& image);

}  // namespace QuorvaneGUI
