/*
 * Draws a knob's value as centred white text in a bubble. SetValue builds the text from the
 * formatters and asks for a repaint, and paintContent later draws the stored text. The size comes
 * from the formatters' expected widths and not from the current text, so it stays the same while
 * the value changes.
 */
#include "gui/controls/value_bubble.h"

#include <algorithm>

#include "gui/controls/font_factory.h"

namespace QuorvaneGUI {

ValueBubble::ValueBubble(const ValueFormatter* formatter, const ValueFormatter* secondFormatter,
                         const ValueFormatter* thirdFormatter, juce::Font* font)
    : formatter(formatter),
      secondFormatter(secondFormatter),
      thirdFormatter(thirdFormatter),
      bubbleFont(font != nullptr ? font
                                 : FontFactory::GetFont(kDefaultFontFile, kDefaultFontHeight, 0)) {
  // No drop shadow under the bubble.
  setComponentEffect(nullptr);
}

ValueBubble::~ValueBubble() = default;

void ValueBubble::SetValue(double value) {
  if (formatter == nullptr) return;
  std::string lines = formatter->Format(value);
  if (secondFormatter != nullptr) lines += "\n" + secondFormatter->Format(value);
  if (thirdFormatter != nullptr) lines += "\n" + thirdFormatter->Format(value);
  text = std::move(lines);
  repaint();
}

void ValueBubble::getContentSize(int& width, int& height) {
  float characters = 0.0f;
  for (const ValueFormatter* f : {formatter, secondFormatter, thirdFormatter})
    if (formatter != nullptr && f != nullptr) characters = std::max(characters, f->DisplayWidth());
  // The average width of the digit glyphs per character.
  const double digits = bubbleFont->getStringWidth("023456789");
  width = static_cast<int>(characters * 0.11111111 * digits + 0.5) + 8;
  int lines = 1;
  if (formatter != nullptr && secondFormatter != nullptr) lines = thirdFormatter != nullptr ? 3 : 2;
  height = static_cast<int>(static_cast<float>(lines) * bubbleFont->getHeight() + 8.0f);
}

void ValueBubble::paintContent(juce::Graphics& g, int width, int height) {
  g.setColour(juce::Colour(0xffffffffu));
  g.setFont(*bubbleFont);
  // The formatters' texts hold multi-byte characters such as the thin space, so they must be
  // decoded as UTF-8.
  g.drawFittedText(juce::String::fromUTF8(text.c_str()), 0, 0, width, height,
                   juce::Justification::centred, 2, 0.9f);
}

}  // namespace QuorvaneGUI
