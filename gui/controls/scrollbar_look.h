#pragma once
// The look of the scrollbars of script views and tree views: a plain rounded
// thumb, inset by 2.5 pixels, and nothing else (no track, no buttons, no
// hover or pressed state).

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace QuorvaneGUI {

class ScrollbarLook : public juce::LookAndFeel_V4 {
 public:
  // Thumb colour: the value behind thumbColourSource when it is set (read at
  // every paint; it must outlive the look), else fixedThumbColour when it is
  // not zero, else the scrollbar's own thumb colour. Both ARGB.
  explicit ScrollbarLook(std::uint32_t fixedThumbColour = 0,
                         const std::uint32_t* thumbColourSource = nullptr);
  ~ScrollbarLook() override;

  void drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width,
                     int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                     bool isMouseOver, bool isMouseDown) override;

  std::uint32_t fixedThumbColour;
  const std::uint32_t* thumbColourSource;  // not owned; may be null
};

}  // namespace QuorvaneGUI
