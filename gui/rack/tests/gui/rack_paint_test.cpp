// A repaint of a small part of the racks (a meter's, a lamp's) draws there
// exactly what a paint of the whole racks draws: rails, their teeth, the
// panels' backgrounds; and so do paints repeated after the first.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "engine/facade/tests/support/voice_patch.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/panels/panel_registration.h"
#include "gui/rack/tests/gui/support/rack_support.h"

namespace QuorvaneGUI {
namespace {

using namespace racktest;

// The racks' own drawing (under the panels and cables) within clip.
juce::Image Paint(RackSystem& racks, const juce::RectangleList<int>& clip) {
  juce::Image image(juce::Image::ARGB, racks.getWidth(), racks.getHeight(), true);
  juce::Graphics g(image);
  g.fillAll(juce::Colours::magenta);
  g.reduceClipRegion(clip);
  racks.paint(g);
  return image;
}

TEST(RackPaintTest, APartRepaintedDrawsWhatTheWholePaintDrawsThere) {
  auto synth = MakeEngine(QuorvaneTest::kVoicePatch);
  RackSystem& racks = RackSystemOf(*synth);
  const juce::Image whole = Paint(racks, racks.getLocalBounds());
  // Across teeth of the rails at their left, middle and right ends, at odd
  // offsets, and over a panel.
  std::vector<juce::Rectangle<int>> parts = {
      {0, 0, 9, 8},       {5, 138, 4, 8},     {3, 484, 1, 6},    {701, 480, 3, 12},
      {1493, 130, 7, 20}, {230, 150, 40, 30}, {11, 827, 13, 15},
  };
  ASSERT_GT(racks.GetRackCount(), 0u);
  for (size_t r = 0; r < racks.GetRackCount(); ++r) {
    // Each rack's rails: a row of teeth (two pixels wide, a gap of two)
    // above the top bar and below the bottom one, three and two pixels
    // from the rack's edges.
    const int y = racks.GetRack(static_cast<int64_t>(r))->getY();
    const int bottom = racks.GetRack(static_cast<int64_t>(r))->getBottom();
    const juce::Colour rail = whole.getPixelAt(1, y + 5);
    EXPECT_EQ(whole.getPixelAt(3, y), rail) << "tooth, rack " << r;
    EXPECT_EQ(whole.getPixelAt(3, y + 3), rail) << "tooth, rack " << r;
    EXPECT_NE(whole.getPixelAt(1, y + 1), rail) << "gap, rack " << r;
    EXPECT_EQ(whole.getPixelAt(1, bottom - 5), rail) << "bottom bar, rack " << r;
    EXPECT_EQ(whole.getPixelAt(3, bottom - 4), rail) << "bottom tooth, rack " << r;
    EXPECT_EQ(whole.getPixelAt(3, bottom - 1), rail) << "bottom tooth, rack " << r;
    EXPECT_NE(whole.getPixelAt(1, bottom - 2), rail) << "bottom gap, rack " << r;
    // Repaints reaching only the bars' edge rows.
    parts.push_back({10, y + 5, 6, 1});
    parts.push_back({10, bottom - 6, 6, 1});
  }
  const auto differingIn = [&](const juce::Image& repainted, juce::Rectangle<int> part) {
    int differing = 0;
    for (int y = part.getY(); y < part.getBottom(); ++y)
      for (int x = part.getX(); x < part.getRight(); ++x)
        if (repainted.getPixelAt(x, y) != whole.getPixelAt(x, y)) ++differing;
    return differing;
  };
  juce::RectangleList<int> scattered;
  for (const juce::Rectangle<int>& part : parts) {
    EXPECT_EQ(differingIn(Paint(racks, part), part), 0) << part.toString();
    scattered.addWithoutMerging(part);
  }
  // All of them in one paint, as the lamps and meters of one frame are.
  const juce::Image together = Paint(racks, scattered);
  for (const juce::Rectangle<int>& part : parts)
    EXPECT_EQ(differingIn(together, part), 0) << "together: " << part.toString();
}

// Counts the repaints asked of the component it is set on.
class RepaintRecorder : public juce::CachedComponentImage {
 public:
  explicit RepaintRecorder(int* count) : count(count) {}
  void paint(juce::Graphics&) override {}
  bool invalidateAll() override {
    ++*count;
    return true;
  }
  bool invalidate(const juce::Rectangle<int>&) override {
    ++*count;
    return true;
  }
  void releaseResources() override {}

 private:
  int* count;
};

// The first paint after the panels were laid out draws the cables anew in
// the same pass; it asks for no second paint of the racks.
TEST(RackPaintTest, TheFirstPaintAsksForNoFurtherRepaint) {
  auto synth = MakeEngine(QuorvaneTest::kVoicePatch);
  RackSystem& racks = RackSystemOf(*synth);
  racks.setVisible(true);
  int repaints = 0;
  racks.setCachedComponentImage(new RepaintRecorder(&repaints));
  const int before = repaints;  // setting the recorder repaints
  Paint(racks, racks.getLocalBounds());
  EXPECT_EQ(repaints, before);
  racks.repaint();  // the recorder sees a repaint that is asked
  EXPECT_EQ(repaints, before + 1);
  racks.setCachedComponentImage(nullptr);
}

// The panels' backgrounds (stored at twice their size) show as each drawn
// whole at its panel's size on screen: in the first paint, in paints
// repeated after it (meters, lamps) and in parts, on screens with and
// without alpha, at 100 % zoom (half the stored size) and at 200 % (pixel
// for pixel).
TEST(RackPaintTest, EveryPaintAndPartDrawsTheBackgroundsAsDrawnWhole) {
  // The product's panels, with their backgrounds.
  const std::string product = QUORVANE_STAGE_PRODUCT_FOLDER;
  ImageFactory::SetImagePath(product + "/Bitmaps");
  GUIDefinitionLoader::SetDefinitionPath(product + "/Modules");
  RegisterModulePanels();
  for (const int zoom : {1, 2}) {
    for (const juce::Image::PixelFormat format : {juce::Image::RGB, juce::Image::ARGB}) {
      SCOPED_TRACE("zoom " + std::to_string(zoom) + ", format " +
                   std::to_string(static_cast<int>(format)));
      auto synth = MakeEngine(QuorvaneTest::kVoicePatch);
      RackSystem& racks = RackSystemOf(*synth);
      int withBackground = 0;
      for (size_t r = 0; r < racks.GetRackCount(); ++r)
        for (ModuleGUI* panel : racks.GetRackModules(r))
          if (panel->GetBackground().isValid()) ++withBackground;
      ASSERT_GT(withBackground, 1);
      // The racks painted on a screen at the zoom, within clip (racks units).
      const auto paint = [&](juce::Rectangle<int> clip) {
        juce::Image image(format, racks.getWidth() * zoom, racks.getHeight() * zoom, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::magenta);
        g.addTransform(juce::AffineTransform::scale(static_cast<float>(zoom)));
        g.reduceClipRegion(clip);
        racks.paint(g);
        return image;
      };
      const juce::Image first = paint(racks.getLocalBounds());
      // Each background as drawn whole at its panel's size on screen where
      // it covers its panel fully.
      int opaque = 0;
      int wrong = 0;
      for (size_t r = 0; r < racks.GetRackCount(); ++r) {
        for (ModuleGUI* panel : racks.GetRackModules(r)) {
          const juce::Image& background = panel->GetBackground();
          if (!background.isValid()) continue;
          juce::Image alone(juce::Image::ARGB, panel->getWidth() * zoom, panel->getHeight() * zoom,
                            true);
          {
            juce::Graphics g(alone);
            g.addTransform(juce::AffineTransform::scale(0.5f * static_cast<float>(zoom)));
            g.drawImageAt(background, 0, 0);
          }
          const juce::Point<int> at = racks.getLocalPoint(panel, juce::Point<int>()) * zoom;
          for (int y = 0; y < alone.getHeight(); ++y) {
            for (int x = 0; x < alone.getWidth(); ++x) {
              const juce::Colour expected = alone.getPixelAt(x, y);
              if (expected.getAlpha() != 255) continue;
              ++opaque;
              if (first.getPixelAt(at.x + x, at.y + y) != expected) ++wrong;
            }
          }
        }
      }
      EXPECT_GT(opaque, 10000);
      EXPECT_EQ(wrong, 0);
      const juce::Rectangle<int> areas[] = {{230, 150, 40, 30}, {7, 9, 301, 257}};
      const juce::Image parts[] = {paint(areas[0]), paint(areas[1])};
      const juce::Image again = paint(racks.getLocalBounds());
      int differing = 0;
      for (int y = 0; y < first.getHeight(); ++y) {
        for (int x = 0; x < first.getWidth(); ++x) {
          if (again.getPixelAt(x, y) != first.getPixelAt(x, y)) ++differing;
        }
      }
      EXPECT_EQ(differing, 0);
      for (int i = 0; i < 2; ++i) {
        const juce::Rectangle<int> onScreen = areas[i] * zoom;
        int partDiffering = 0;
        for (int y = onScreen.getY(); y < onScreen.getBottom(); ++y)
          for (int x = onScreen.getX(); x < onScreen.getRight(); ++x)
            if (parts[i].getPixelAt(x, y) != first.getPixelAt(x, y)) ++partDiffering;
        EXPECT_EQ(partDiffering, 0) << areas[i].toString();
      }
    }
  }
}

}  // namespace
}  // namespace QuorvaneGUI
