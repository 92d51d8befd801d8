// The clock panels: the tempo and division formatters, the master clock's
// two layouts chosen by the standalone flag, its tick, the user clock's
// drawn play button, and panels without module or controls.
#include "gui/rack/panels/clock_panels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "engine/module.h"
#include "engine/tests/support/graph_harness.h"
#include "gui/controls/knob.h"
#include "gui/controls/momentary_button.h"
#include "gui/controls/sketch_buttons.h"
#include "gui/controls/sketch_displays.h"
#include "gui/rack/module_service_provider.h"
#include "gui/rack/panels/tests/gui/support/panel_gesture_helpers.h"
#include "gui/rack/rack_system.h"
#include "modules/module_types.h"
#include "plugin/services/standalone_flag.h"

namespace QuorvaneGUI {
namespace {

using quorvane::guitest::Argb;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Gives each test the registered module types, the staged panel definitions, a graph to make
// modules in and a rack to act as the panels' service provider. The standalone flag and the
// definition path outlive a test, so TearDown puts both back for the next one.
class ClockPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Quorvane::RegisterAllModuleTypes();
    paneltest::UseStagedPanels();
  }
  void TearDown() override {
    IsStandalone.store(false);
    paneltest::UseStagedPanels();
  }

  // Declared before the rack, which is built from its state; members go in reverse order, so the
  // graph outlasts the rack.
  test_support::GraphHarness graph;
  // Panels are made for racks (with a cable handler for their jacks) and
  // stay outside them.
  RackSystem provider{*graph.state, 2, 1500, nullptr};
};

TEST(ClockFormatterTest, TempoIsSixtyBeatsPerMinuteTimesTwoToTheVoltage) {
  EXPECT_EQ(sharedClockBPMFormatter.Format(1.0), "120");
  EXPECT_EQ(sharedClockBPMFormatter.Format(0.0), "60");
  EXPECT_EQ(sharedClockBPMFormatter.Format(-1.0), "30");
  // Works back from 100.5 beats per minute, about 0.744 V, and expects the half to be dropped.
  EXPECT_EQ(sharedClockBPMFormatter.Format(std::log2(100.5 / 60.0)), "100");  // no decimals
  EXPECT_EQ(sharedClockBPMFormatter.DisplayWidth(), 3.0f);
  EXPECT_FALSE(sharedClockBPMFormatter.CanParse());
}

TEST(ClockFormatterTest, DivisionsAreNoteValuesAndAnythingElseIsAQuestionMark) {
  const char* const texts[] = {"1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sharedDivFormatter.Format(i), texts[i]);
  // 2.5 lies between two entries and 7 is one past the last. 1.0000001 is still distinct from 1 as
  // a float, whose neighbours there are about 1.2e-7 apart, whereas 2 + 1e-9 below collapses to
  // exactly 2.
  for (double other : {2.5, -1.0, 7.0, 1.0000001}) EXPECT_EQ(sharedDivFormatter.Format(other), "?");
  // Compared as a single-precision number.
  EXPECT_EQ(sharedDivFormatter.Format(2.0 + 1e-9), "1/8");
  EXPECT_EQ(sharedDivFormatter.DisplayWidth(), 5.0f);
}

TEST_F(ClockPanelsTest, TheStandaloneFlagChoosesTheMasterClockLayout) {
  // Two layouts told apart by their controls: only the standalone one has a
  // play button.
  const auto folder = quorvane::guitest::TestFolder("master_clock_layouts");
  const std::string knobs =
      R"({ type = "1x-knob-dark-grey", link = "inTempo", x = 10, y = 30, w = 30, h = 30 },)"
      R"({ type = "1x-knob-dark-grey", link = "inSwing", x = 50, y = 30, w = 30, h = 30 },)"
      R"({ type = "push-button-orange", link = "inDiv", x = 90, y = 30, w = 16, h = 16 },)";
  // The unnamed stream closes at the end of the statement, so the file is complete before a panel
  // loads it.
  std::ofstream(folder / "master-clock-plug-in.zyq-gui") << "{" << knobs << "}";
  std::ofstream(folder / "master-clock-standalone.zyq-gui")
      << "{" << knobs
      << R"({ type = "play-button-green-small", link = "inPlay", x = 130, y = 30, w = 34, h = 34 } })";
  GUIDefinitionLoader::SetDefinitionPath(folder.string());
  Quorvane::Module* module = graph.Create("MasterClock");

  // The flag has to be set before the panel is constructed, since that is when the layout is
  // loaded. The complaint about inPlay then shows that the plug-in file was the one read.
  IsStandalone.store(false);
  CaptureStderr();
  MasterClockGUI plugIn(&provider, module);
  EXPECT_NE(
      GetCapturedStderr().find("MasterClockGUI: Failed to find control inPlay in MasterClock\n"),
      std::string::npos);
  EXPECT_EQ(plugIn.GetPlayButton(), nullptr);

  IsStandalone.store(true);
  CaptureStderr();
  MasterClockGUI standalone(&provider, module);
  EXPECT_EQ(GetCapturedStderr().find("Failed to find"), std::string::npos);
  EXPECT_NE(standalone.GetPlayButton(), nullptr);
}

TEST_F(ClockPanelsTest, TheMasterClockShowsTempoAndDivisionAndFollowsItsModuleAtTheTick) {
  Quorvane::Module* module = graph.Create("MasterClock");
  for (const bool standalone : {false, true}) {
    SCOPED_TRACE(standalone ? "standalone" : "plug-in");
    IsStandalone.store(standalone);
    CaptureStderr();
    MasterClockGUI panel(&provider, module);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(panel.getHeight(), ModuleGUI::kOneUnitHeight);
    EXPECT_EQ(panel.GetOnlineHelpURL(),
              std::string(ModuleGUI::kManualBaseAddress) + "master-clock/");
    ASSERT_NE(panel.GetTempoKnob(), nullptr);
    ASSERT_NE(panel.GetSwingKnob(), nullptr);
    ASSERT_NE(panel.GetPlayButton(), nullptr);
    ASSERT_NE(panel.GetDivButton(), nullptr);
    // Compares addresses: the button is linked to the module's own value, not to a copy.
    EXPECT_EQ(panel.GetDivButton()->GetLinkedValue(), module->GetCVInputValue("inDiv"));

    Quorvane::StoreSharedValue(module->GetCVInputValue("inDiv"), 3.0f);
    Quorvane::StoreSharedValue(module->GetCVInputValue("inTempo"), 0.5f);
    Quorvane::StoreSharedValue(module->GetCVInputValue("inSwing"), -2.5f);
    auto* division = dynamic_cast<SketchTextDisplay*>(panel.Get("text-display-center:inDiv"));
    ASSERT_NE(division, nullptr);
    division->Tick();
    EXPECT_EQ(division->getText().toStdString(), "1/8T");
    panel.Tick();
    EXPECT_FLOAT_EQ(static_cast<float>(panel.GetTempoKnob()->GetValue()), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(panel.GetSwingKnob()->GetValue()), -2.5f);
    ASSERT_NE(panel.GetSwingKnob()->GetBubble(), nullptr);
    // The bubble is given 2.5 directly, apart from the knob's -2.5, so the check is of which
    // formatter it uses.
    panel.GetSwingKnob()->GetBubble()->SetValue(2.5);
    EXPECT_EQ(panel.GetSwingKnob()->GetBubble()->GetText(), sharedPercent5VFormatter.Format(2.5));
    auto* tempo = dynamic_cast<SketchTextDisplay*>(panel.Get("outTempoWithoutMod"));
    ASSERT_NE(tempo, nullptr);
    tempo->Tick();
    // The expected text comes from the display's own linked value, so the check holds whatever
    // tempo the module has put there.
    EXPECT_EQ(tempo->getText().toStdString(),
              sharedClockBPMFormatter.Format(*tempo->GetLinkedValue()));
    paneltest::Screenshot(
        panel, standalone ? "panel_master_clock_standalone" : "panel_master_clock_plug_in");
  }
}

TEST_F(ClockPanelsTest, TheClockDrawsItsPlayButtonAsArrowOrSquare) {
  Quorvane::Module* module = graph.Create("Clock");
  CaptureStderr();
  ClockGUI panel(&provider, module);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(panel.GetOnlineHelpURL(), std::string(ModuleGUI::kManualBaseAddress) + "clock/");
  auto* play = dynamic_cast<SketchInvisibleMomentaryButton*>(panel.Get("inPlay"));
  ASSERT_NE(play, nullptr);
  ASSERT_TRUE(static_cast<bool>(play->paintFunction));
  auto* division = dynamic_cast<SketchTextDisplay*>(panel.Get("text-display-center:inDiv"));
  ASSERT_NE(division, nullptr);
  division->Tick();
  EXPECT_EQ(division->getText().toStdString(), "1/16");  // the module starts at 4

  // On a 36 x 36 button: stopped, an arrow (14, 12), (24, 18), (14, 24);
  // running, the square 12, 12, 12 x 12.
  SketchInvisibleMomentaryButton button;
  // Borrows the panel button's paint function but draws a bare button of known size, so the pixel
  // coordinates do not depend on the panel definition.
  button.setSize(36, 36);
  auto draw = [&](float value) {
    // Starts from a clear image each time, so a zero alpha means that nothing was painted at that
    // pixel.
    juce::Image image = quorvane::guitest::ClearImage(36, 36);
    juce::Graphics g(image);
    play->paintFunction(&button, g, false, false, value);
    return image;
  };
  const uint32_t white = 0xffffffffu;
  const juce::Image arrow = draw(0.0f);
  // Pixels wholly inside the arrow, and wholly outside it.
  EXPECT_EQ(Argb(arrow, 15, 18), white);
  // At x = 22 the arrow still spans y from 16.8 to 19.2, so this pixel's row lies inside it.
  EXPECT_EQ(Argb(arrow, 21, 18), white);
  EXPECT_EQ(Argb(arrow, 16, 15), white);
  EXPECT_EQ(Argb(arrow, 16, 21), white);
  EXPECT_EQ(Argb(arrow, 12, 18) >> 24, 0u);
  EXPECT_EQ(Argb(arrow, 25, 18) >> 24, 0u);
  EXPECT_EQ(Argb(arrow, 22, 13) >> 24, 0u);  // above the arrow's upper edge
  const juce::Image square = draw(2.0f);
  // 144 is 12 x 12. The first count covers the whole image and, with the second, rules out white
  // outside the square; the second shows that the square is completely filled.
  EXPECT_EQ(quorvane::guitest::CountPixels(square, {0, 0, 36, 36}, white), 144);
  EXPECT_EQ(quorvane::guitest::CountPixels(square, {12, 12, 12, 12}, white), 144);
  // Running begins at 2: just below it the arrow is drawn, whose area is 10 * 12 / 2 = 60 pixels,
  // well short of 144.
  EXPECT_EQ(quorvane::guitest::CountPixels(draw(1.99f), {12, 12, 12, 12}, white) < 144, true);

  paneltest::Screenshot(panel, "panel_clock");
}

TEST_F(ClockPanelsTest, WithoutModuleOrControlsTheClockPanelsAreBuiltAndTickSafely) {
  CaptureStderr();
  MasterClockGUI master(&provider, nullptr);
  ClockGUI clock(&provider, nullptr);
  // Ends the capture and drops the text; Google Test allows one stderr capture at a time, and
  // another starts below.
  GetCapturedStderr();
  master.Tick();
  // The knob comes from the definition, so it exists without a module and merely has nothing to
  // link to.
  ASSERT_NE(master.GetTempoKnob(), nullptr);
  EXPECT_EQ(master.GetTempoKnob()->GetLinkedValue(), nullptr);

  const auto folder = quorvane::guitest::TestFolder("master_clock_empty");
  // Only the plug-in file is written, as this test leaves the standalone flag alone and TearDown
  // leaves it false.
  std::ofstream(folder / "master-clock-plug-in.zyq-gui") << "{ }";
  GUIDefinitionLoader::SetDefinitionPath(folder.string());
  Quorvane::Module* module = graph.Create("MasterClock");
  CaptureStderr();
  MasterClockGUI bare(&provider, module);
  const std::string messages = GetCapturedStderr();
  for (const char* message : {"MasterClockGUI: Failed to find knob inTempo in MasterClock\n",
                              "MasterClockGUI: Failed to find control inPlay in MasterClock\n",
                              "MasterClockGUI: Failed to find control inSwing in MasterClock\n",
                              "MasterClockGUI: Failed to find control inDiv in MasterClock\n"})
    EXPECT_NE(messages.find(message), std::string::npos) << message;
  // Here the module exists but the knobs do not, the reverse of the tick above.
  bare.Tick();
  EXPECT_EQ(bare.GetTempoKnob(), nullptr);
}

}  // namespace
}  // namespace QuorvaneGUI
