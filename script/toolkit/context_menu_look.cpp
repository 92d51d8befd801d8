/*
 * Draws popup menus and sizes their rows on top of JUCE's V4 look. The size method settles a row's
 * width and height, and the item method then paints within the area it is given: separator or
 * highlight first, then icon or tick, submenu arrow, text and shortcut. Row and shortcut text
 * share one font capped to the row height, and clamps keep widths from going negative in narrow
 * rows.
 */
#include "script/toolkit/context_menu_look.h"

#include <algorithm>

namespace zyq::ui {

ContextMenuLook::ContextMenuLook() = default;
ContextMenuLook::~ContextMenuLook() = default;

void ContextMenuLook::drawPopupMenuBackground(juce::Graphics& g, int width, int height) {
  // The plain fill covers the corners that the rounded body leaves open. The body is inset by one
  // pixel so that its outline, centred on the edge, stays inside the window: at width 100 it runs
  // from 1 to 99.
  g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
  const juce::Rectangle<float> body(1.0f, 1.0f, static_cast<float>(width - 2),
                                    static_cast<float>(height - 2));
  g.setColour(backgroundColor);
  g.fillRoundedRectangle(body, 5.0f);
  g.setColour(juce::Colour(0xFF808080));
  g.drawRoundedRectangle(body, 5.0f, 1.0f);
}

juce::Font ContextMenuLook::RowFont(int rowHeight) {
  juce::Font rowFont = getPopupMenuFont();
  const float limit = static_cast<float>(rowHeight) * kFontToRow;
  // The font is only ever shrunk; a row with room to spare keeps the menu font's own height.
  if (rowFont.getHeight() > limit) rowFont.setHeight(limit);
  return rowFont;
}

void ContextMenuLook::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area,
                                        bool isSeparator, bool isActive, bool isHighlighted,
                                        bool isTicked, bool hasSubMenu, const juce::String& text,
                                        const juce::String& shortcutKeyText,
                                        const juce::Drawable* icon,
                                        const juce::Colour* textColour) {
  const int x = area.getX();
  const int y = area.getY();
  const int w = area.getWidth();
  const int h = area.getHeight();
  const int hh = std::max(h, 0);
  if (isSeparator) {
    // The dark line sits just above the middle with the light one directly below: a height of 10
    // gives t = 4, so they fall on y + 4 and y + 5.
    const int t = std::min(hh / 2 - 1, hh);
    const int inner = std::max(w - 10, 0);
    const int dark = std::min(hh - t, 1);
    g.setColour(juce::Colour(0x33000000));
    g.fillRect(x + 5, y + t, inner, dark);
    g.setColour(juce::Colour(0x66FFFFFF));
    g.fillRect(x + 5, y + t + dark, inner, std::min(hh - t - dark, 1));
    return;
  }

  juce::Colour colour =
      textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
  const juce::Rectangle<int> row(x + 2, y, std::max(w - 4, 0), hh);
  if (isHighlighted) {
    g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
    g.fillRect(row);
    // Highlighting overrides even a text colour supplied for the item.
    colour = findColour(juce::PopupMenu::highlightedTextColourId);
  }
  const float opacity = isActive ? 1.0f : 0.3f;
  // This colour stays set for the tick, arrow, text and shortcut, so an inactive row dims them
  // all; the icon is drawn at full opacity regardless.
  g.setColour(colour.withMultipliedAlpha(opacity));
  const juce::Font rowFont = RowFont(h);
  g.setFont(rowFont);

  // A height of 16 gives 20, which leaves an icon box 10 wide and 6 high after the margins. The
  // shortcut area also starts after this width, with or without an icon.
  const int iconWidth = std::min(hh * 5 / 4, row.getWidth());
  if (icon != nullptr) {
    icon->drawWithin(g,
                     juce::Rectangle<float>(static_cast<float>(x + 7), static_cast<float>(y + 5),
                                            static_cast<float>(std::max(iconWidth - 10, 0)),
                                            static_cast<float>(std::max(h - 10, 0))),
                     juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                     1.0f);
  } else if (isTicked) {
    const juce::Path tick = getTickShape(1.0f);
    const juce::Rectangle<float> box(static_cast<float>(x + 6), static_cast<float>(y + 4), 9.0f,
                                     static_cast<float>(std::max(h - 8, 0)));
    g.fillPath(tick, tick.getTransformToScaleToFit(box, true));
  }

  int arrowWidth = 0;
  if (hasSubMenu) {
    const float ascent = getPopupMenuFont().getAscent();
    // The arrow scales with the uncapped menu font: an ascent of 16 reserves 8 pixels, and the
    // triangle is 4 wide and 7.2 high. The reserved width is taken off the shortcut area below.
    arrowWidth = std::min(static_cast<int>(0.5f * ascent), row.getWidth() - iconWidth);
    const float x0 = static_cast<float>(row.getRight() - arrowWidth - 3);
    const float yc = static_cast<float>(y + h / 2);
    juce::Path arrow;
    arrow.addTriangle(x0, yc - 0.225f * ascent, x0, yc + 0.225f * ascent, x0 + 0.25f * ascent, yc);
    g.fillPath(arrow);
  }

  // An 18-pixel gutter holds ticks and icons.
  const int gutter = std::min(std::max(w - 4, 0), 18);
  g.drawFittedText(text, x + 2 + gutter, y, std::max(w - 4, 0) - gutter, hh,
                   juce::Justification::centredLeft, 1);

  if (shortcutKeyText.isNotEmpty()) {
    juce::Font small = rowFont;
    small.setHeight(rowFont.getHeight() * 0.75f);
    small.setHorizontalScale(0.95f);
    g.setFont(small);
    g.drawText(shortcutKeyText, x + 2 + iconWidth, y, row.getWidth() - iconWidth - arrowWidth, hh,
               juce::Justification::centredRight, true);
  }
}

void ContextMenuLook::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                                int standardMenuItemHeight, int& idealWidth,
                                                int& idealHeight) {
  juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight,
                                                  idealWidth, idealHeight);
  // The base class must run first, since its width is only raised to the minimum while its height
  // is replaced. Separators keep the base height.
  idealWidth = std::max(idealWidth, minWidth);
  if (!isSeparator) idealHeight = kRowHeight;
}

int ContextMenuLook::getMenuWindowFlags() {
  return hasShadow ? juce::ComponentPeer::windowHasDropShadow : 0;
}

}  // namespace zyq::ui
