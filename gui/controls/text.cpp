/*
 * A label drawn from a stored style: ApplyStyle pushes the whole style into the JUCE label, so a
 * later change edits the style first and then applies it again.
 */
#include "gui/controls/text.h"

#include "gui/controls/font_factory.h"

namespace QuorvaneGUI {

Text::Text(const TextStyle& textStyle) : style(textStyle) {
  ApplyStyle();
  setSize(style.width, style.height);
  setMinimumHorizontalScale(1.0f);
  setBorderSize(juce::BorderSize<int>(0));
}

void Text::ApplyStyle() {
  // A null font name in the style selects the default control font.
  setFont(*FontFactory::GetFont(style.fontName != nullptr ? style.fontName : kDefaultControlFont,
                                style.fontHeight, style.fontStyle));
  setColour(juce::Label::textColourId, juce::Colour(style.textColour));
  setColour(juce::Label::backgroundColourId, juce::Colour(style.backgroundColour));
  setJustificationType(juce::Justification(style.justification));
  repaint();
}

void Text::SetText(const std::string& text) {
  // Label listeners are not told about text set from code.
  setText(juce::String::fromUTF8(text.c_str()), juce::dontSendNotification);
}

void Text::SetJustification(int justification) {
  style.justification = justification;
  ApplyStyle();
}

void Text::GroupValueChanged(UpdateGroupMember*) {
  repaint();
}

void Text::mouseDown(const juce::MouseEvent&) {
  juce::Component::unfocusAllComponents();
}

}  // namespace QuorvaneGUI
