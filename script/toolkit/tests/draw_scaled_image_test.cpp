/*
 * Checks where and how DrawScaledImage paints a picture, and how GetImageOffset reads the offset,
 * by drawing red pictures on clear canvases and counting pixels. Scaling and offset are properties
 * stored with the image, so a test sets them on the picture before it draws. The Graphics objects
 * live in blocks of their own and are gone before the canvas is read. Exact counts are used where
 * edges fall on whole pixels; blended edges are only checked for being touched.
 */
#include "script/toolkit/draw_scaled_image.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using quorvane::guitest::Argb;
using quorvane::guitest::ClearImage;
using quorvane::guitest::CountPixels;

constexpr std::uint32_t kRed = 0xFFFF0000;

// An opaque red picture of the given pixel size.
juce::Image Picture(int width, int height) {
  juce::Image image = ClearImage(width, height);
  image.clear(image.getBounds(), juce::Colour(kRed));
  return image;
}

void SetOffset(juce::Image& image, juce::Array<juce::var> values) {
  // The image must not be null, because a null image has no property set to write to.
  image.getProperties()->set("offset", juce::var(values));
}

// Every pixel of the canvas is either red (inside area) or clear (outside).
void ExpectExactly(const juce::Image& canvas, juce::Rectangle<int> area, const char* what) {
  // The two counts together leave no room for a stray or blended pixel: for a 10 x 6 area on a 40
  // x 30 canvas, 60 must be red and the other 1140 clear.
  EXPECT_EQ(CountPixels(canvas, area, kRed), area.getWidth() * area.getHeight()) << what;
  EXPECT_EQ(CountPixels(canvas, canvas.getBounds(), 0),
            canvas.getWidth() * canvas.getHeight() - area.getWidth() * area.getHeight())
      << what;
}

TEST(DrawScaledImageTest, PlacesTheImageAtItsScaledSizeAndOffset) {
  struct Case {
    const char* what;
    float scaling;  // < 0: no property
    juce::Array<juce::var> offset;
    float x, y;
    juce::Rectangle<int> expected;
  };
  // The offset is multiplied by the scaling before it is added: 10 + 4 * 0.5 = 12 and 6 + 2 * 0.5
  // = 7, at a size of 20 * 0.5 by 12 * 0.5. Every expected area lies on whole pixels, which
  // ExpectExactly needs.
  const Case cases[] = {
      {"no scaling", -1.0f, {}, 3.0f, 4.0f, {3, 4, 20, 12}},
      {"scaling 0 is pixel size", 0.0f, {}, 3.0f, 4.0f, {3, 4, 20, 12}},
      {"scaling 1", 1.0f, {}, 3.0f, 4.0f, {3, 4, 20, 12}},
      {"half size", 0.5f, {}, 10.0f, 6.0f, {10, 6, 10, 6}},
      {"offset at pixel size", 1.0f, {4, 2}, 3.0f, 4.0f, {7, 6, 20, 12}},
      {"offset is scaled too", 0.5f, {4, 2}, 10.0f, 6.0f, {12, 7, 10, 6}},
      {"negative offset", 0.5f, {-8.0, -4.0}, 10.0f, 6.0f, {6, 4, 10, 6}},
      {"three numbers: no offset", 0.5f, {4, 2, 1}, 10.0f, 6.0f, {10, 6, 10, 6}},
      {"one number: no offset", 0.5f, {4}, 10.0f, 6.0f, {10, 6, 10, 6}},
      {"not numbers: no offset", 0.5f, {juce::var("4"), juce::var(2)}, 10.0f, 6.0f, {10, 6, 10, 6}},
  };
  for (const Case& c : cases) {
    // A new picture for each case, so that no property is left over from the one before.
    juce::Image image = Picture(20, 12);
    if (c.scaling >= 0.0f) image.getProperties()->set("scaling", c.scaling);
    if (!c.offset.isEmpty()) SetOffset(image, c.offset);
    juce::Image canvas = ClearImage(40, 30);
    {
      juce::Graphics g(canvas);
      DrawScaledImage(g, image, c.x, c.y, false);
    }
    ExpectExactly(canvas, c.expected, c.what);
  }
}

TEST(DrawScaledImageTest, OffsetIsReadOnlyFromExactlyTwoNumbers) {
  juce::Image image = Picture(4, 4);
  EXPECT_EQ(GetImageOffset(image), juce::Point<float>());
  // A fraction and a whole number together: both kinds of number are accepted.
  SetOffset(image, {1.5, -2});
  EXPECT_EQ(GetImageOffset(image), juce::Point<float>(1.5f, -2.0f));
  SetOffset(image, {1.5, -2, 3});
  EXPECT_EQ(GetImageOffset(image), juce::Point<float>());
  // A plain number is no list, and a null image has no properties; both give a zero offset.
  image.getProperties()->set("offset", 7);
  EXPECT_EQ(GetImageOffset(image), juce::Point<float>());
  EXPECT_EQ(GetImageOffset(juce::Image()), juce::Point<float>());
}

TEST(DrawScaledImageTest, ClipTestSkipsWhatRoundsToOutsideTheClip) {
  // 3 pixels at scaling 0.1 are 0.3 wide: drawn at x 19.6 they touch the
  // canvas's last column, but rounded to whole pixels they start at 20.
  juce::Image sliver = Picture(3, 100);
  sliver.getProperties()->set("scaling", 0.1f);
  juce::Image drawn = ClearImage(20, 20);
  juce::Image tested = ClearImage(20, 20);
  {
    juce::Graphics g(drawn);
    // The height is 100 * 0.1 = 10, so the sliver covers the rows 5 to 14 and row 10 is inside it.
    DrawScaledImage(g, sliver, 19.6f, 5.0f, false);
    juce::Graphics h(tested);
    DrawScaledImage(h, sliver, 19.6f, 5.0f, true);
  }
  // Only a part of the column is covered, so the test asks for some alpha and not for full red.
  EXPECT_NE(Argb(drawn, 19, 10) >> 24, 0u);
  EXPECT_EQ(CountPixels(tested, tested.getBounds(), 0), 400);

  // Partly inside the clip is drawn; a reduced clip is honoured.
  juce::Image half = Picture(20, 20);
  half.getProperties()->set("scaling", 0.5f);
  juce::Image canvas = ClearImage(20, 20);
  {
    juce::Graphics g(canvas);
    g.reduceClipRegion(0, 0, 10, 20);
    DrawScaledImage(g, half, 5.0f, 0.0f, true);
    DrawScaledImage(g, half, 10.0f, 10.0f, true);  // wholly outside the clip
  }
  // (The column at the clip's edge is blended by the framework's resampling.)
  EXPECT_EQ(CountPixels(canvas, {5, 0, 4, 10}, kRed), 40);
  // With the blended column 9 the first call touches 5 * 10 = 50 pixels; the second call must add
  // none.
  EXPECT_EQ(CountPixels(canvas, {0, 0, 20, 20}, 0), 400 - 50);
}

TEST(DrawScaledImageTest, UsesTheContextOpacityAndDrawsNothingForANullImage) {
  juce::Image image = Picture(8, 8);
  image.getProperties()->set("scaling", 0.5f);
  juce::Image canvas = ClearImage(10, 10);
  {
    juce::Graphics g(canvas);
    g.setColour(juce::Colours::blue);  // the brush plays no part
    // Set after the colour, because setting a colour replaces the opacity as well.
    g.setOpacity(0.5f);
    DrawScaledImage(g, image, 1.0f, 1.0f, false);
    DrawScaledImage(g, juce::Image(), 0.0f, 0.0f, false);
  }
  // 8 * 0.5 = 4, so the picture covers 1 to 4 both ways: (2, 2) is inside, while (0, 0) and (5, 5)
  // lie just outside.
  const juce::Colour pixel = canvas.getPixelAt(2, 2);
  EXPECT_NEAR(pixel.getFloatAlpha(), 0.5f, 0.01f);
  // getPixelAt undoes the premultiplication, so red reads as full even at half opacity.
  EXPECT_EQ(pixel.getRed(), 255);
  EXPECT_EQ(pixel.getBlue(), 0);
  EXPECT_EQ(Argb(canvas, 0, 0), 0u);
  EXPECT_EQ(Argb(canvas, 5, 5), 0u);
  quorvane::guitest::SaveScreenshot(canvas, "draw_scaled_image_opacity");
}

}  // namespace
}  // namespace QuorvaneGUI
