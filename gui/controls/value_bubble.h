#pragma once
// The speech bubble beside a knob while it is dragged: the knob's value as
// text, one line per value formatter (up to three). Owned by its knob; from
// the first drag on a child of the knob's top-level component, visible only
// during drags. GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "gui/controls/value_formatter.h"

namespace QuorvaneGUI {

class ValueBubble : public juce::BubbleComponent {
 public:
  static constexpr const char* kDefaultFontFile = "RobotoDroidBold.ttf";
  static constexpr float kDefaultFontHeight = 9.0f;

  // Formatters and font are not owned. Without formatter the bubble stays
  // empty. A null font is the default bubble font from the font cache.
  ValueBubble(const ValueFormatter* formatter, const ValueFormatter* secondFormatter,
              const ValueFormatter* thirdFormatter, juce::Font* font = nullptr);
  ~ValueBubble() override;

  // The formatted lines of value, joined by line feeds; repaints.
  void SetValue(double value);

  const std::string& GetText() const { return text; }
  const juce::Font& GetFont() const { return *bubbleFont; }

  // Width from the widest formatter (in digit widths) plus 8 points of
  // margin; one line per formatter plus 8 points high.
  void getContentSize(int& width, int& height) override;
  void paintContent(juce::Graphics& g, int width, int height) override;

 private:
  const ValueFormatter* formatter;
  const ValueFormatter* secondFormatter;
  const ValueFormatter* thirdFormatter;
  juce::Font* bubbleFont;  // from the font cache, not owned
  std::string text;
};

}  // namespace QuorvaneGUI
