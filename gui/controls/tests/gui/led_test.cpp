// LEDs and level meters: lamp opacity and bitmaps, the drawn lamp, hit tests,
// bounds, meter bars, trails and the repaints the tick causes.
#include "gui/controls/led.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "gui/controls/image_factory.h"
#include "gui/controls/mini_level.h"
#include "gui/controls/tests/gui/support/control_test_support.h"
#include "gui/testing/gui_test_support.h"
#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {
namespace {

using quorvane::guitest::Argb;
using testing::Render;

class LedTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseTestFolders(); }
};

juce::Image Bitmap(const std::string& name) {
  juce::Image image;
  ImageFactory::GetImage(image, ImageFactory::GetImagePath(), name);
  return image;
}

uint8_t Channel(uint32_t argb, int shift) {
  return static_cast<uint8_t>((argb >> shift) & 0xff);
}

TEST_F(LedTest, TheOnBitmapFadesInLinearlyOverTheOffBitmap) {
  float moduleValue = 0.0f;
  Led led(3, "", 20, false);  // orange: off dark grey (0x30), on 255, 130, 20
  led.setBounds(0, 0, 20, 20);
  led.AdjustBounds();
  led.LinkToValue(&moduleValue);
  struct Case {
    float value;
    float level;
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{5.0f, 0.5f}, Case{20.0f, 1.0f}, Case{-3.0f, 0.0f}}) {
    moduleValue = c.value;
    led.Tick();
    EXPECT_EQ(led.GetLastValue(), c.value);
    const juce::Image image = Render(led);
    const uint32_t centre = Argb(image, 10, 10);
    EXPECT_EQ(Channel(centre, 24), 0xff) << c.value;
    EXPECT_NEAR(Channel(centre, 16), 0x30 + c.level * (255 - 0x30), 2.0) << c.value;
    EXPECT_NEAR(Channel(centre, 8), 0x30 + c.level * (130 - 0x30), 2.0) << c.value;
    EXPECT_NEAR(Channel(centre, 0), 0x30 + c.level * (20 - 0x30), 2.0) << c.value;
    if (c.value == 5.0f) quorvane::guitest::SaveScreenshot(Render(led, 4), "led_bitmap_half");
  }
}

// Every pixel of the lamp as its bitmaps drawn scaled straight onto the
// screen give it, within one step of 255: at 100 % (where the lamp draws
// from half-size copies) and 200 %, dark, lit and in between, with and
// without the off bitmap.
TEST_F(LedTest, ALampShowsThePixelsOfItsScaledBitmapsAtEveryZoom) {
  float moduleValue = 0.0f;
  for (const bool onImageOnly : {false, true}) {
    Led led(3, "", 20, onImageOnly);
    led.setBounds(0, 0, 20, 20);
    led.AdjustBounds();
    led.LinkToValue(&moduleValue);
    for (const float value : {0.0f, 2.5f, 5.0f, 10.0f}) {
      moduleValue = value;
      led.Tick();
      for (const int scale : {1, 2}) {
        const juce::Image shown = Render(led, scale);
        juce::Image expected = quorvane::guitest::ClearImage(20 * scale, 20 * scale);
        {
          juce::Graphics g(expected);
          g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
          if (!onImageOnly) DrawScaledImage(g, led.GetOffImage(), 0.0f, 0.0f, false);
          g.setOpacity(value * 0.1f);
          DrawScaledImage(g, led.GetOnImage(), 0.0f, 0.0f, false);
        }
        int largest = 0;
        for (int y = 0; y < 20 * scale; ++y)
          for (int x = 0; x < 20 * scale; ++x) {
            // As the screen blends them: premultiplied.
            const juce::PixelARGB a = juce::Colour(Argb(shown, x, y)).getPixelARGB();
            const juce::PixelARGB b = juce::Colour(Argb(expected, x, y)).getPixelARGB();
            for (const int d : {a.getAlpha() - b.getAlpha(), a.getRed() - b.getRed(),
                                a.getGreen() - b.getGreen(), a.getBlue() - b.getBlue()})
              largest = std::max(largest, std::abs(d));
          }
        // The half-size copy rounds once more: at most one step on the
        // lamp's edge.
        EXPECT_LE(largest, 1) << "on only " << onImageOnly << ", value " << value << ", scale "
                              << scale;
      }
    }
  }
}

TEST_F(LedTest, ColourIndicesChooseTheLampColourAndItsBitmaps) {
  struct Case {
    int index;
    juce::uint32 colour;
    const char* name;
  };
  for (const Case c : {Case{0, 0xffff4040u, "red"}, Case{1, 0xff5dff0au, "green"},
                       Case{2, 0xfffaff71u, "yellow"}, Case{3, 0xffff8214u, "orange"},
                       Case{4, 0xff1414ffu, "blue"}, Case{7, 0xffff4040u, "red"}}) {
    Led led(c.index, "", 20, false);
    EXPECT_EQ(led.GetColour().getARGB(), c.colour) << c.index;
    EXPECT_EQ(led.GetOffImage(), Bitmap(std::string("led-") + c.name + "-off")) << c.index;
    EXPECT_EQ(led.GetOnImage(), Bitmap(std::string("led-") + c.name + "-on")) << c.index;
    EXPECT_TRUE(led.GetOnImage().isValid());
  }
  Led prefixed(1, "p", 20, false);
  EXPECT_EQ(prefixed.GetOffImage(), Bitmap("p-led-green-off"));
  EXPECT_EQ(prefixed.GetOnImage(), Bitmap("p-led-green-on"));
  Led onOnly(1, "p", 20, true);  // no off bitmap is loaded
  EXPECT_FALSE(onOnly.GetOffImage().isValid());
  EXPECT_EQ(onOnly.GetOnImage(), Bitmap("p-led-green-on"));
}

TEST_F(LedTest, WithoutBitmapsTheLampIsDrawnAtTheValuesAlpha) {
  float moduleValue = 10.0f;
  Led led(1, "none", 10, false);  // green; no such bitmaps
  EXPECT_FALSE(led.GetOnImage().isValid());
  led.setBounds(0, 0, 10, 10);
  led.AdjustBounds();
  led.LinkToValue(&moduleValue);
  EXPECT_EQ(Argb(Render(led), 5, 5), 0xff5dff0au);
  moduleValue = 0.0f;
  led.Tick();
  const juce::Image dark = Render(led);
  quorvane::guitest::SaveScreenshot(Render(led, 4), "led_drawn_off");
  EXPECT_EQ(Argb(dark, 5, 5), juce::Colour(93, 255, 10).darker(4.0f).getARGB());
  EXPECT_EQ(Argb(dark, 5, 5), 0xff123302u);
  moduleValue = 5.0f;
  led.Tick();
  const uint32_t half = Argb(Render(led), 5, 5);
  EXPECT_NEAR(Channel(half, 8), 0x33 + 0.5 * (0xff - 0x33), 2.0);
}

TEST_F(LedTest, ABitmapLampTakesItsBitmapsSizeButClicksOnlyInItsFrame) {
  Led led("wide-led-on", 10);  // 24 points
  ASSERT_TRUE(led.GetOnImage().isValid());
  led.setBounds(50, 50, 10, 10);
  led.AdjustBounds();
  EXPECT_EQ(led.getBounds(), juce::Rectangle<int>(43, 43, 24, 24));
  EXPECT_EQ(led.GetOffsetX(), 7);
  struct Case {
    int x, y;
    bool hit;
  };
  for (const Case c : {Case{3, 3, false}, Case{6, 10, false}, Case{7, 7, true}, Case{16, 16, true},
                       Case{17, 10, false}, Case{10, 17, false}})
    EXPECT_EQ(led.hitTest(c.x, c.y), c.hit) << c.x << "," << c.y;

  int clicks = 0;
  led.SetClickHandler([&](const juce::MouseEvent&) { ++clicks; });
  led.mouseDown(testing::MouseAt(led, 10, 10));
  EXPECT_EQ(clicks, 1);

  Led sized("wide-led-on", 0);  // the bitmap's width
  EXPECT_EQ(sized.getWidth(), 24);
  EXPECT_EQ(sized.getHeight(), 24);
  EXPECT_EQ(sized.GetColour().getARGB(), 0u);
}

// A meter of 6 x 16 in the given mode.
struct Meter {
  explicit Meter(int mode, float value) : meter(6, 16, 0xff9be14cu, mode), moduleValue(value) {
    meter.LinkToValue(&moduleValue);
  }
  MiniLevel meter;
  float moduleValue;
};

// Fills the trail with the current level.
void Settle(MiniLevel& meter) {
  for (int i = 0; i <= MiniLevel::kTrailLength; ++i) {
    Render(meter);
    meter.Tick();
  }
}

uint8_t AlphaAt(const juce::Image& image, int y) {
  return Channel(Argb(image, 3, y), 24);
}

TEST_F(LedTest, MeterBarsInTheirThreeLayouts) {
  {
    Meter m(MiniLevel::kPositive, 5.0f);  // 8 points from the bottom
    const juce::Image image = Render(m.meter);
    EXPECT_EQ(quorvane::guitest::CountPixels(image, {0, 8, 6, 8}, 0xff9be14cu), 48);
    EXPECT_EQ(quorvane::guitest::CountPixels(image, {0, 0, 6, 8}, 0u), 48);
    quorvane::guitest::SaveScreenshot(Render(m.meter, 4), "meter_positive_half");
  }
  {
    Meter m(MiniLevel::kNegative, 10.0f);  // a full level: no current bar
    const juce::Image image = Render(m.meter);
    for (int y = 0; y < 16; ++y) EXPECT_LT(AlphaAt(image, y), 0xff) << y;  // only the trail
    Settle(m.meter);
    EXPECT_EQ(quorvane::guitest::CountPixels(Render(m.meter), {0, 0, 6, 16}, 0u), 96);
    m.moduleValue = 2.5f;  // hangs 12 points from the top
    m.meter.Tick();
    const juce::Image quarter = Render(m.meter);
    EXPECT_EQ(Argb(quarter, 3, 11), 0xff9be14cu);
    EXPECT_LT(AlphaAt(quarter, 12), 0xff);
  }
  {
    Meter m(MiniLevel::kBipolar, 5.0f);  // a 0.25 line around the centre
    Settle(m.meter);
    const juce::Image image = Render(m.meter);
    for (int y : {0, 6, 9, 15}) EXPECT_EQ(AlphaAt(image, y), 0) << y;
    for (int y : {7, 8}) {
      EXPECT_GT(AlphaAt(image, y), 0) << y;
      EXPECT_LT(AlphaAt(image, y), 0x60) << y;
    }
    m.moduleValue = 10.0f;  // the upper half
    m.meter.Tick();
    const juce::Image up = Render(m.meter);
    EXPECT_EQ(Argb(up, 3, 0), 0xff9be14cu);
    EXPECT_EQ(Argb(up, 3, 7), 0xff9be14cu);
    EXPECT_LT(AlphaAt(up, 9), 0xff);
    m.moduleValue = 0.0f;  // the lower half, over the upper one's ghost
    m.meter.Tick();
    const juce::Image down = Render(m.meter);
    EXPECT_EQ(Argb(down, 3, 15), 0xff9be14cu);
    EXPECT_EQ(Argb(down, 3, 8), 0xff9be14cu);
    EXPECT_NEAR(AlphaAt(down, 2), 179, 1);  // the trail: 0.7 of the last bar
  }
  MiniLevel other(6, 16, 0xff9be14cu, 3);  // another mode draws nothing
  EXPECT_EQ(quorvane::guitest::CountPixels(Render(other), {0, 0, 6, 16}, 0u), 96);
}

TEST_F(LedTest, AfterAStepDownTheTrailFadesForFifteenTicksThenPaintingStops) {
  float moduleValue = 10.0f;
  MiniLevel meter(6, 16, 0xffe43636u, MiniLevel::kPositive);
  meter.LinkToValue(&moduleValue);
  auto& frames = testing::RepaintRecorder::Attach(meter);
  EXPECT_TRUE(frames.PaintPending());  // the first paint shows the level
  for (int i = 0; i < MiniLevel::kTrailLength; ++i) {
    meter.Tick();
    EXPECT_TRUE(frames.PaintPending()) << i;  // the trail fills
  }
  meter.Tick();
  EXPECT_FALSE(frames.PaintPending());  // steady: no repaint

  moduleValue = 0.0f;
  meter.Tick();
  EXPECT_TRUE(frames.PaintPending());
  for (int tick = 1; tick <= MiniLevel::kTrailLength; ++tick) {
    meter.Tick();
    EXPECT_TRUE(frames.PaintPending()) << "tick " << tick;
    const auto& trail = meter.GetTrail();
    // The full bars drain out of the trail, newest first.
    for (int k = 0; k < MiniLevel::kTrailLength; ++k)
      EXPECT_EQ(trail[k], k < tick ? 0.0f : 1.0f) << "tick " << tick << " bar " << k;
    if (tick == 3) {
      const juce::Image shot = Render(meter, 4);
      quorvane::guitest::SaveScreenshot(shot, "meter_trail_after_step_down");
      // Bars 3 to 14 ghost at 0.7^4 down to 0.7^15 over each other: 1 minus
      // the product of (1 - 0.7^k) is 0.574, alpha 146.
      const uint32_t ghost = Argb(shot, 12, 32);
      EXPECT_NEAR(Channel(ghost, 24), 146, 4);
      EXPECT_NEAR(Channel(ghost, 16), 0xe4, 2);
      EXPECT_NEAR(Channel(ghost, 8), 0x36, 10);
      EXPECT_NEAR(Channel(ghost, 0), 0x36, 10);
    }
  }
  meter.Tick();
  EXPECT_FALSE(frames.PaintPending());
  meter.Tick();
  EXPECT_FALSE(frames.PaintPending());
}

TEST_F(LedTest, ASteadyLedValueCostsNoRepaint) {
  float moduleValue = 2.0f;
  Led led(1, "", 20, false);
  led.LinkToValue(&moduleValue);
  auto& frames = testing::RepaintRecorder::Attach(led);
  frames.PaintPending();
  for (int i = 0; i < 5; ++i) {
    led.Tick();
    EXPECT_FALSE(frames.PaintPending());
  }
  moduleValue = 3.0f;
  led.Tick();
  EXPECT_TRUE(frames.PaintPending());
  EXPECT_EQ(led.GetLastValue(), 3.0f);
  led.Tick();
  EXPECT_FALSE(frames.PaintPending());

  Led unlinked(1, "", 20, false);
  unlinked.Tick();
  EXPECT_EQ(unlinked.GetLastValue(), 0.0f);
}

TEST_F(LedTest, AChangeTheLampOrMeterCannotShowCostsNoRepaint) {
  // Values beyond full scale or below zero, and changes under one of the
  // lamp's 256 opacity steps, look the same; a step the screen shows
  // repaints. Small changes add up: the lamp compares with what it shows.
  struct Case {
    float from, to;
    bool repaints;
  };
  const Case cases[] = {{10.0f, 25.0f, false},       {-1.0f, -7.0f, false}, {2.0f, 2.00001f, false},
                        {5.0f, 5.0f + 0.02f, true},  {12.0f, 9.0f, true},   {-3.0f, 0.5f, true},
                        {0.0f, std::nanf(""), false}};
  for (const Case& c : cases) {
    float moduleValue = c.from;
    Led led(1, "", 20, false);
    led.LinkToValue(&moduleValue);
    auto& frames = testing::RepaintRecorder::Attach(led);
    frames.PaintPending();
    moduleValue = c.to;
    led.Tick();
    EXPECT_EQ(frames.PaintPending(), c.repaints) << c.from << " -> " << c.to;
    EXPECT_EQ(led.GetLastValue(), c.repaints ? c.to : c.from) << c.from << " -> " << c.to;
  }
  float creeping = 2.0f;
  Led led(1, "", 20, false);
  led.LinkToValue(&creeping);
  auto& frames = testing::RepaintRecorder::Attach(led);
  frames.PaintPending();
  int repaints = 0;
  for (int i = 0; i < 40; ++i) {
    creeping += 0.001f;  // 0.04 in all: one opacity step
    led.Tick();
    if (frames.PaintPending()) ++repaints;
  }
  EXPECT_EQ(repaints, 1);

  float meterValue = 12.0f;
  MiniLevel meter(6, 16, 0xffe43636u, MiniLevel::kPositive);
  meter.LinkToValue(&meterValue);
  auto& bars = testing::RepaintRecorder::Attach(meter);
  bars.PaintPending();
  for (int i = 0; i <= MiniLevel::kTrailLength; ++i) {
    meter.Tick();
    bars.PaintPending();  // paints: the trail fills
  }
  for (const float beyond : {15.0f, 30.0f, 10.0f}) {
    meterValue = beyond;
    meter.Tick();
    EXPECT_FALSE(bars.PaintPending()) << beyond;  // full either way
  }
  meterValue = 4.0f;
  meter.Tick();
  EXPECT_TRUE(bars.PaintPending());
}

}  // namespace
}  // namespace QuorvaneGUI
