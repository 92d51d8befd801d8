// The level meter panel: its picture, the bar of each reading in both modes,
// the trail, and the reading and reset through a running module.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "gui/rack/panels/level_panel.h"
#include "gui/rack/panels/tests/gui/support/display_panels_support.h"
#include "gui/testing/gui_test_support.h"
#include "modules/processors/level_meter.h"

namespace QuorvaneGUI {
namespace {

using namespace displaytest;
using QuorvaneModules::LevelReading;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr std::uint32_t kGreen = LevelGUI::kBarColour;

// The picture's pixel, not premultiplied.
std::uint32_t At(const LevelGUI& panel, int x, int y) {
  return quorvane::guitest::Argb(panel.GetMeter().image, x, y);
}
// The green share (alpha) of a row of the picture, the same in every column.
int Alpha(const LevelGUI& panel, int y) {
  const int a = static_cast<int>(At(panel, 0, y) >> 24);
  EXPECT_EQ(a, static_cast<int>(At(panel, panel.GetMeter().image.getWidth() - 1, y) >> 24)) << y;
  return a;
}

class LevelPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseStagedProduct(); }
  void TearDown() override {
    GUIDefinitionLoader::SetDefinitionPath((kProduct / "Modules").string());
  }

  // A level panel over a definition whose meter placeholder is 100 high.
  std::unique_ptr<LevelGUI> PanelWithMeter100() {
    // One folder per test: ctest runs the tests of this file side by side.
    const auto folder = quorvane::guitest::TestFolder(
        std::string("level_panel_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(folder / "level.zyq-gui")
        << R"({ { type = "placeholder", link = "level", x = 5, y = 30, w = 40, h = 100 } })";
    GUIDefinitionLoader::SetDefinitionPath(folder.string());
    return MakePanel<LevelGUI>(provider, &level, "Level");
  }

  Graph graph;
  Quorvane::Module& source = graph.Add("Voltage4");
  Quorvane::Module& level = graph.Add("Level");
  PanelServices provider;
};

TEST_F(LevelPanelTest, TheStagedPanelPlacesItsMeterAtThePlaceholder) {
  CaptureStderr();
  auto panel = MakePanel<LevelGUI>(provider, &level, "Level");
  EXPECT_EQ(GetCapturedStderr(), "");  // the placeholder is handled
  EXPECT_EQ(panel->GetOnlineHelpURL(), std::string(ModuleGUI::kManualBaseAddress) + "level/");
  const LevelGUI::LevelComponent& meter = panel->GetMeter();
  EXPECT_EQ(meter.getParentComponent(), panel.get());
  EXPECT_TRUE(meter.isVisible());
  EXPECT_EQ(meter.getWidth(), 40);
  EXPECT_EQ(meter.getHeight(), 150);
  EXPECT_EQ(meter.image.getFormat(), juce::Image::ARGB);
  EXPECT_EQ(meter.image.getWidth(), 80);
  EXPECT_EQ(meter.image.getHeight(), 300);
  EXPECT_DOUBLE_EQ(panel->GetScale(), 298 * 0.00004);
  EXPECT_FALSE(panel->IsUnipolar());
}

TEST_F(LevelPanelTest, MinusToPlusTenVoltsSpansTheBipolarPicture) {
  auto panel = PanelWithMeter100();
  ASSERT_EQ(panel->GetMeter().image.getHeight(), 200);
  EXPECT_DOUBLE_EQ(panel->GetScale(), 0.00792);
  panel->Draw(LevelReading{-10000, 10000, false});
  // 100 -/+ 79.2: rows 20.8 to 179.2, one more pixel on each side.
  EXPECT_EQ(Alpha(*panel, 18), 0);
  EXPECT_NEAR(Alpha(*panel, 19), 0.2 * 255, 1.0);
  EXPECT_EQ(At(*panel, 0, 20), kGreen);
  EXPECT_EQ(At(*panel, 79, 100), kGreen);
  EXPECT_EQ(At(*panel, 0, 179), kGreen);
  EXPECT_NEAR(Alpha(*panel, 180), 0.2 * 255, 1.0);
  EXPECT_EQ(Alpha(*panel, 181), 0);
}

TEST_F(LevelPanelTest, ZeroVoltsBipolarIsATwoPixelBarInTheMiddleWithASteadyGlow) {
  auto panel = PanelWithMeter100();
  for (int frame = 0; frame < 60; ++frame) panel->Draw(LevelReading{0, 0, false});
  const juce::Image before = panel->GetMeter().image.createCopy();
  EXPECT_EQ(At(*panel, 0, 99), kGreen);
  EXPECT_EQ(At(*panel, 0, 100), kGreen);
  // The glow above and below, the same on both sides of the bar.
  for (int k = 1; k <= 6; ++k) {
    EXPECT_GT(Alpha(*panel, 99 - k), 0) << k;
    EXPECT_LT(Alpha(*panel, 99 - k), 255) << k;
    EXPECT_EQ(At(*panel, 0, 99 - k), At(*panel, 0, 100 + k)) << k;
  }
  EXPECT_GT(Alpha(*panel, 97), Alpha(*panel, 95));
  EXPECT_EQ(Alpha(*panel, 60), 0);
  // Steady: one more frame of the same reading changes nothing.
  panel->Draw(LevelReading{0, 0, false});
  for (int y = 0; y < 200; ++y)
    EXPECT_EQ(quorvane::guitest::Argb(before, 0, y), At(*panel, 0, y)) << y;
}

TEST_F(LevelPanelTest, SwitchingToUnipolarClearsTheTrailAndMovesZeroToTheBottom) {
  auto panel = PanelWithMeter100();
  for (int frame = 0; frame < 5; ++frame) panel->Draw(LevelReading{-3000, 4000, false});
  ASSERT_EQ(At(*panel, 0, 100), kGreen);
  panel->Draw(LevelReading{0, 0, true});
  EXPECT_TRUE(panel->IsUnipolar());
  // Baseline 199: the bar covers rows 198 to 200, the rest is clear.
  EXPECT_EQ(At(*panel, 0, 198), kGreen);
  EXPECT_EQ(At(*panel, 0, 199), kGreen);
  for (int y = 0; y < 198; ++y) ASSERT_EQ(Alpha(*panel, y), 0) << y;
  // One bipolar frame back: cleared again, zero in the middle.
  panel->Draw(LevelReading{0, 0, false});
  EXPECT_EQ(Alpha(*panel, 198), 0);
  EXPECT_EQ(At(*panel, 0, 99), kGreen);
}

TEST_F(LevelPanelTest, ValuesBeyondThePictureAreClamped) {
  auto panel = PanelWithMeter100();
  // Above the top: clamped to row 1, so the bar starts at row 0.
  panel->Draw(LevelReading{1000000, 1000000, false});
  EXPECT_EQ(At(*panel, 0, 0), kGreen);
  EXPECT_EQ(At(*panel, 0, 1), kGreen);
  EXPECT_EQ(Alpha(*panel, 2), 0);
  // Below the bottom in bipolar mode: clamped to H - 1, the last two rows.
  auto low = PanelWithMeter100();
  low->Draw(LevelReading{-1000000, -1000000, false});
  EXPECT_EQ(Alpha(*low, 197), 0);
  EXPECT_EQ(At(*low, 0, 198), kGreen);
  EXPECT_EQ(At(*low, 0, 199), kGreen);
  // In unipolar mode a negative minimum goes to H + 2, past the last row:
  // the whole picture is bar.
  panel->Draw(LevelReading{-1000000, 1000000, true});
  for (int y = 0; y < 200; ++y) ASSERT_EQ(At(*panel, 0, y), kGreen) << y;
}

TEST_F(LevelPanelTest, EachTickDrawsTheMeasuredRangeAndAsksForANewOne) {
  graph.Connect(source, "outValueUni1", level, "inSignal");
  auto panel = PanelWithMeter100();
  auto& imp = dynamic_cast<QuorvaneModules::Level&>(level).GetImp();
  Graph::Set(source, "inValue1", 3.0f);
  graph.Run(200);
  Graph::Set(source, "inValue1", -2.0f);
  graph.Run(200);
  const LevelReading reading = imp.Read();
  ASSERT_EQ(reading.maximum, 3000);
  ASSERT_EQ(reading.minimum, -2000);

  provider.TimerTick();  // the panel's own tick is registered
  // 100 - 3000 x 0.00792 = 76.24 to 100 + 2000 x 0.00792 = 115.84, one
  // more pixel on each side.
  EXPECT_EQ(Alpha(*panel, 74), 0);
  EXPECT_NEAR(Alpha(*panel, 75), 0.76 * 255, 1.0);
  EXPECT_EQ(At(*panel, 0, 76), kGreen);
  EXPECT_EQ(At(*panel, 0, 115), kGreen);
  EXPECT_NEAR(Alpha(*panel, 116), 0.84 * 255, 1.0);
  EXPECT_EQ(Alpha(*panel, 117), 0);

  // The tick asked for a new range: the next block measures alone.
  graph.Run(1);
  EXPECT_EQ(imp.Read(), (LevelReading{-2000, -2000, false}));

  // The mode switch reaches the picture through the module.
  Graph::Set(level, "inMode", 10.0f);
  Graph::Set(source, "inValue1", 1.0f);
  graph.Run(200);
  panel->Tick();
  EXPECT_TRUE(panel->IsUnipolar());
  EXPECT_EQ(At(*panel, 0, 199 - 8), kGreen);  // 1 V is 7.92 rows up
}

TEST_F(LevelPanelTest, AnotherModuleOrNoneGivesAPanelThatNeverDraws) {
  for (Quorvane::Module* module : {&source, static_cast<Quorvane::Module*>(nullptr)}) {
    LevelGUI panel(&provider, module);
    ASSERT_TRUE(panel.GetMeter().image.isValid());
    panel.Tick();
    EXPECT_EQ(quorvane::guitest::CountPixels(panel.GetMeter().image,
                                             panel.GetMeter().image.getBounds(), 0),
              80 * 300);
  }
}

TEST_F(LevelPanelTest, Screenshot) {
  // A 1 Hz sine, a frame every 33 ms (66 blocks): the bar moves and leaves
  // its fading trail.
  Quorvane::Module& lfo = graph.Add("LFO");
  graph.Connect(lfo, "outSine", level, "inSignal");
  auto panel = MakePanel<LevelGUI>(provider, &level, "Level");
  for (int frame = 0; frame < 24; ++frame) {
    graph.Run(66);
    panel->Tick();
  }
  const juce::Image shot = panel->createComponentSnapshot(panel->getLocalBounds(), true, 2.0f);
  quorvane::guitest::SaveScreenshot(shot, "level_panel");
  // The bar and its trail show green on the panel.
  const juce::Rectangle<int> meter = panel->GetMeter().getBounds() * 2;
  int green = 0;
  for (int y = meter.getY(); y < meter.getBottom(); ++y) {
    const juce::Colour c(quorvane::guitest::Argb(shot, meter.getCentreX(), y));
    if (c.getGreen() > c.getRed() + 40 && c.getGreen() > c.getBlue() + 40) ++green;
  }
  EXPECT_GT(green, 20);
}

}  // namespace
}  // namespace QuorvaneGUI
