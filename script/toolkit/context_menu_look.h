// The look of popup menus: a rounded dark body with a grey outline, compact
// 17-pixel rows, an engraved separator, a small tick and a submenu arrow.
// Script context menus configure their own instances; the rack editor's menus
// use one with the product's font and body colour.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zyq::ui {

class ContextMenuLook : public juce::LookAndFeel_V4 {
 public:
  static constexpr int kRowHeight = 17;
  // Fonts are limited to the row height divided by 1.3.
  static constexpr float kFontToRow = 0.7692308f;

  ContextMenuLook();
  ~ContextMenuLook() override;

  void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
  void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                         bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                         const juce::String& text, const juce::String& shortcutKeyText,
                         const juce::Drawable* icon, const juce::Colour* textColour) override;
  juce::Font getPopupMenuFont() override { return font; }
  void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                 int standardMenuItemHeight, int& idealWidth,
                                 int& idealHeight) override;
  int getMenuWindowFlags() override;

  // The font of a row h pixels high: the menu font, no taller than h / 1.3.
  juce::Font RowFont(int rowHeight);

  juce::Font font;
  juce::Colour backgroundColor{0x00000000};
  bool hasShadow = true;
  int minWidth = 0;
};

}  // namespace zyq::ui
