#include "gui/controls/scrollbar_look.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using quorvane::guitest::Argb;
using quorvane::guitest::ClearImage;
using quorvane::guitest::CountPixels;

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;

juce::Image Paint(ScrollbarLook& look, juce::ScrollBar& bar, int x, int y, int width, int height,
                  bool vertical, int thumbStart, int thumbSize, int imageWidth = 40,
                  int imageHeight = 80) {
  juce::Image image = ClearImage(imageWidth, imageHeight);
  juce::Graphics g(image);
  look.drawScrollbar(g, bar, x, y, width, height, vertical, thumbStart, thumbSize, true, true);
  return image;
}

// The thumb fills (2.5, 22.5) to (7.5, 57.5): whole pixels 3..6 by 23..56
// are covered fully, the pixels around the edges partly (antialiased).
TEST(ScrollbarLookTest, VerticalThumbIsInsetByTwoAndAHalfPixels) {
  ScrollbarLook look(kRed);
  juce::ScrollBar bar(true);
  const juce::Image image = Paint(look, bar, 0, 0, 10, 80, true, 20, 40);
  quorvane::guitest::SaveScreenshot(image, "scrollbar_look_vertical");
  // Full coverage inside, away from the rounded corners (radius 2.5).
  EXPECT_EQ(CountPixels(image, {3, 26, 4, 28}, kRed), 4 * 28);
  // Nothing outside the inset rectangle, rounded out to whole pixels.
  EXPECT_EQ(CountPixels(image, {0, 0, 2, 80}, 0), 2 * 80);
  EXPECT_EQ(CountPixels(image, {8, 0, 32, 80}, 0), 32 * 80);
  EXPECT_EQ(CountPixels(image, {0, 0, 40, 22}, 0), 40 * 22);
  EXPECT_EQ(CountPixels(image, {0, 58, 40, 22}, 0), 40 * 22);
  // Half-covered edge pixels (x 2 and 7 at mid height).
  const std::uint32_t edge = Argb(image, 2, 40);
  EXPECT_GT(edge >> 24, 0x60u);
  EXPECT_LT(edge >> 24, 0xA0u);
  EXPECT_EQ(Argb(image, 7, 40) >> 24, edge >> 24);
  // Rounded corners: the corner pixel is less covered than the edge pixel.
  EXPECT_LT(Argb(image, 3, 23) >> 24, Argb(image, 4, 23) >> 24);
}

TEST(ScrollbarLookTest, HorizontalThumbIsInsetByTwoAndAHalfPixels) {
  ScrollbarLook look(kRed);
  juce::ScrollBar bar(false);
  const juce::Image image = Paint(look, bar, 0, 30, 80, 10, false, 10, 20, 80, 40);
  // (12.5, 32.5) to (27.5, 37.5).
  EXPECT_EQ(CountPixels(image, {16, 33, 8, 4}, kRed), 8 * 4);
  EXPECT_EQ(CountPixels(image, {0, 0, 80, 32}, 0), 80 * 32);
  EXPECT_EQ(CountPixels(image, {0, 38, 80, 2}, 0), 80 * 2);
  EXPECT_EQ(CountPixels(image, {0, 0, 12, 40}, 0), 12 * 40);
  EXPECT_EQ(CountPixels(image, {28, 0, 52, 40}, 0), 52 * 40);
}

TEST(ScrollbarLookTest, AThumbShorterThanTheInsetDrawsNothing) {
  ScrollbarLook look(kRed);
  juce::ScrollBar bar(true);
  const juce::Image image = Paint(look, bar, 0, 0, 10, 80, true, 20, 3);
  EXPECT_EQ(CountPixels(image, image.getBounds(), 0), 40 * 80);
  // A bar narrower than the inset as well.
  const juce::Image narrow = Paint(look, bar, 0, 0, 4, 80, true, 20, 40);
  EXPECT_EQ(CountPixels(narrow, narrow.getBounds(), 0), 40 * 80);
}

TEST(ScrollbarLookTest, ColourSourceWinsThenFixedColourThenTheScrollbarsColour) {
  juce::ScrollBar bar(true);
  bar.setColour(juce::ScrollBar::thumbColourId, juce::Colour(kBlue));
  ASSERT_EQ(juce::ScrollBar::thumbColourId, 0x1000400);
  std::uint32_t source = kGreen;
  struct Case {
    std::uint32_t fixed;
    const std::uint32_t* source;
    std::uint32_t expected;
  };
  for (const Case c : {Case{kRed, &source, kGreen}, Case{0, &source, kGreen},
                       Case{kRed, nullptr, kRed}, Case{0, nullptr, kBlue}}) {
    ScrollbarLook look(c.fixed, c.source);
    const juce::Image image = Paint(look, bar, 0, 0, 10, 80, true, 20, 40);
    EXPECT_EQ(Argb(image, 5, 40), c.expected) << std::hex << c.fixed;
  }
  // The source is read at every paint; a transparent value is used as it is.
  ScrollbarLook look(kRed, &source);
  source = 0x00000000;
  const juce::Image image = Paint(look, bar, 0, 0, 10, 80, true, 20, 40);
  EXPECT_EQ(CountPixels(image, image.getBounds(), 0), 40 * 80);
}

}  // namespace
}  // namespace QuorvaneGUI
