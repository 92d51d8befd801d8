// The toolkit's windows flush their repaints at the views' own rate: every
// display the toolkit knows carries it as its refresh rate, also after the
// toolkit has read its displays again, and a window shown afterwards still
// gets each repaint onto the screen.
#include "gui/juce/repaint_pacing.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "gui/testing/gui_test_support.h"
#include "gui/testing/paint_counting_window.h"

namespace {

using quorvane::kRepaintFlushesPerSecond;
using quorvane::PaceRepaintFlushes;

// The refresh rate of each display (0 for one that tells none).
std::vector<double> DisplayRates() {
  std::vector<double> rates;
  for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    rates.push_back(display.verticalFrequencyHz.value_or(0.0));
  return rates;
}

TEST(RepaintPacing, EveryDisplayTellsTheViewsRateAlsoAfterTheToolkitReadsThemAgain) {
  ASSERT_FALSE(DisplayRates().empty());
  PaceRepaintFlushes();
  for (double rate : DisplayRates()) EXPECT_EQ(rate, kRepaintFlushesPerSecond);
  // A scale change makes the toolkit read its displays again.
  auto& desktop = juce::Desktop::getInstance();
  const float scale = desktop.getGlobalScaleFactor();
  desktop.setGlobalScaleFactor(scale * 2.0f);
  desktop.setGlobalScaleFactor(scale);
  PaceRepaintFlushes();
  for (double rate : DisplayRates()) EXPECT_EQ(rate, kRepaintFlushesPerSecond);
}

TEST(RepaintPacing, AWindowShownAfterwardsGetsEachRepaintPainted) {
  PaceRepaintFlushes();
  quorvane::guitest::PaintCountingWindow window;
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(window));
  for (int round = 0; round < 3; ++round) {
    const int before = window.paints;
    window.repaint();
    for (int wait = 0; wait < 100 && window.paints == before; ++wait)
      quorvane::guitest::PumpMessages(20);
    EXPECT_GT(window.paints, before) << "round " << round;
  }
}

}  // namespace
