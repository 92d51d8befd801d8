// A repaint of a small part of the racks (a meter's, a lamp's) draws there
// exactly what a paint of the whole racks draws: rails, their teeth, the
// panels' backgrounds.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/facade/tests/support/voice_patch.h"
#include "gui/rack/tests/gui/support/rack_support.h"

namespace QuorvaneGUI {
namespace {

using namespace racktest;

// The racks' own drawing (under the panels and cables) within clip.
juce::Image Paint(RackSystem& racks, juce::Rectangle<int> clip) {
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
  const juce::Rectangle<int> parts[] = {
      {0, 0, 9, 8},       {5, 138, 4, 8},     {3, 484, 1, 6},    {701, 480, 3, 12},
      {1493, 130, 7, 20}, {230, 150, 40, 30}, {11, 827, 13, 15},
  };
  for (const juce::Rectangle<int>& part : parts) {
    const juce::Image repainted = Paint(racks, part);
    int differing = 0;
    for (int y = part.getY(); y < part.getBottom(); ++y)
      for (int x = part.getX(); x < part.getRight(); ++x)
        if (repainted.getPixelAt(x, y) != whole.getPixelAt(x, y)) ++differing;
    EXPECT_EQ(differing, 0) << part.toString();
  }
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

}  // namespace
}  // namespace QuorvaneGUI
