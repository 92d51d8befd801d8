// The popup menu look of the rack editor: row heights, the font limit, the
// engraved separator, greyed items, the body and the window flags.
#include <gtest/gtest.h>

#include "gui/rack/quorvane_menu_look.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using quorvane::guitest::Argb;

TEST(MenuLookTest, RowsAreSeventeenPixelsWithTheProductFont) {
  QuorvaneMenuLook look;
  EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), 10.5f);
  EXPECT_EQ(look.backgroundColor.getARGB(), 0xFF333333u);

  int width = 0, height = 0;
  look.getIdealPopupMenuItemSize("Delete Cable", false, -1, width, height);
  EXPECT_EQ(height, 17);
  const int natural = width;
  // The minimum width acts as a floor, so it is set above the text's natural width to make its
  // effect visible.
  look.minWidth = natural + 40;
  look.getIdealPopupMenuItemSize("Delete Cable", false, -1, width, height);
  EXPECT_EQ(width, natural + 40);
  look.getIdealPopupMenuItemSize("", true, -1, width, height);
  EXPECT_NE(height, 17);
}

TEST(MenuLookTest, WindowFlagsAskForAShadowOnlyWhenWanted) {
  QuorvaneMenuLook look;
  // The shadow is on by default and accounts for the whole value, which falls to 0 once it is
  // switched off.
  EXPECT_EQ(look.getMenuWindowFlags(), 256);
  look.hasShadow = false;
  EXPECT_EQ(look.getMenuWindowFlags(), 0);
}

TEST(MenuLookTest, ASeparatorIsADarkLineOverALightOne) {
  QuorvaneMenuLook look;
  juce::Image image = quorvane::guitest::ClearImage(40, 4);
  {
    juce::Graphics g(image);
    look.drawPopupMenuItem(g, {0, 0, 40, 4}, true, true, false, false, false, {}, {}, nullptr,
                           nullptr);
  }
  // The image starts transparent, so the pixels show the separator's own colours: black at alpha
  // 0x33 in row 1, and a line of alpha 0x66 in row 2. In a width of 40 the line covers x 5 to 34,
  // which is why 4 and 35 are still clear.
  EXPECT_EQ(Argb(image, 20, 1), 0x33000000u);
  EXPECT_EQ(Argb(image, 20, 2) >> 24, 0x66u);
  EXPECT_EQ(Argb(image, 20, 0), 0u);
  EXPECT_EQ(Argb(image, 20, 3), 0u);
  EXPECT_EQ(Argb(image, 4, 1), 0u);  // 5 pixels in from the sides
  EXPECT_EQ(Argb(image, 35, 1), 0u);
}

TEST(MenuLookTest, AGreyedItemIsDrawnAtThirtyPercent) {
  QuorvaneMenuLook look;
  // Returns the highest alpha of any pixel. Edges of letters are only partly covered, so the
  // maximum is what shows the opacity the text was drawn with.
  auto brightest = [&](bool active) {
    juce::Image image = quorvane::guitest::ClearImage(120, 17);
    juce::Graphics g(image);
    look.drawPopupMenuItem(g, {0, 0, 120, 17}, false, active, false, false, false, "Remove", {},
                           nullptr, nullptr);
    uint32_t alpha = 0;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 120; ++x) alpha = std::max(alpha, Argb(image, x, y) >> 24);
    return alpha;
  };
  const uint32_t active = brightest(true);
  const uint32_t greyed = brightest(false);
  EXPECT_EQ(active, 255u);
  // 30 percent of 255 is 76.5, so with the tolerance of 3 an alpha from 74 to 79 passes.
  EXPECT_NEAR(static_cast<double>(greyed), 255.0 * 0.3, 3.0);
}

TEST(MenuLookTest, TheBodyIsARoundedDarkRectangleWithAGreyOutline) {
  QuorvaneMenuLook look;
  juce::Image image = quorvane::guitest::ClearImage(60, 40);
  {
    juce::Graphics g(image);
    look.drawPopupMenuBackground(g, 60, 40);
  }
  EXPECT_EQ(Argb(image, 30, 20), 0xFF333333u);
  // The grey outline runs along the body's edge, lighter than the body.
  const uint32_t edge = Argb(image, 30, 1);
  EXPECT_EQ((edge >> 16) & 0xFF, edge & 0xFF);
  EXPECT_GT(edge & 0xFF, 0x33u);
}

}  // namespace
}  // namespace QuorvaneGUI
