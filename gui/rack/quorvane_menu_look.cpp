/*
 * Gives popup menus the product's font, without style flags, and a dark background.
 */
#include "gui/rack/quorvane_menu_look.h"

#include "gui/controls/font_factory.h"

namespace QuorvaneGUI {

QuorvaneMenuLook::QuorvaneMenuLook() {
  font = *FontFactory::GetFont(kFontFile, kFontHeight, 0);
  backgroundColor = juce::Colour(kBodyColour);
}

}  // namespace QuorvaneGUI
