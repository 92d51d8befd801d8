/*
 * Paints a scrollbar as a single filled rounded rectangle. The colour is settled first. The
 * rectangle then follows the orientation: along the bar it uses the thumb's start and size, across
 * it the bar's own position and thickness.
 */
#include "gui/controls/scrollbar_look.h"

#include <algorithm>

namespace QuorvaneGUI {

ScrollbarLook::ScrollbarLook(std::uint32_t fixedThumbColour, const std::uint32_t* thumbColourSource)
    : fixedThumbColour(fixedThumbColour), thumbColourSource(thumbColourSource) {}

ScrollbarLook::~ScrollbarLook() = default;

void ScrollbarLook::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y,
                                  int width, int height, bool isScrollbarVertical,
                                  int thumbStartPosition, int thumbSize, bool /*isMouseOver*/,
                                  bool /*isMouseDown*/) {
  juce::Colour colour;
  // A set source wins even when the value behind it is 0, which paints a fully transparent thumb.
  // Only for the fixed colour does 0 mean unset.
  if (thumbColourSource != nullptr) {
    colour = juce::Colour(*thumbColourSource);
  } else if (fixedThumbColour != 0) {
    colour = juce::Colour(fixedThumbColour);
  } else {
    colour = scrollbar.findColour(juce::ScrollBar::thumbColourId);
  }

  constexpr float kInset = 2.5f;
  float left, top, w, h, corner;
  if (isScrollbarVertical) {
    left = static_cast<float>(x) + kInset;
    top = static_cast<float>(thumbStartPosition) + kInset;
    w = static_cast<float>(width) - 2.0f * kInset;
    h = static_cast<float>(thumbSize) - 2.0f * kInset;
    // The corner follows the full bar thickness, before the inset: a bar 12 wide has a thumb 7
    // wide with corner 3.
    corner = static_cast<float>(width) * 0.25f;
  } else {
    left = static_cast<float>(thumbStartPosition) + kInset;
    top = static_cast<float>(y) + kInset;
    w = static_cast<float>(thumbSize) - 2.0f * kInset;
    h = static_cast<float>(height) - 2.0f * kInset;
    corner = static_cast<float>(height) * 0.25f;
  }
  g.setColour(colour);
  // A thumb shorter than both insets would get a negative size: a thumbSize of 4 gives 4 - 5 = -1,
  // drawn as 0.
  g.fillRoundedRectangle(left, top, std::max(w, 0.0f), std::max(h, 0.0f), corner);
}

}  // namespace QuorvaneGUI
