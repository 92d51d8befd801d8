// The Sarvel filter panel: the resonator display follows the module value,
// highlights the type the value rests on and selects a type by a click.
#include <gtest/gtest.h>

#include <cstdint>

#include "gui/controls/knob.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/panels/sarvel_panel.h"
#include "gui/rack/panels/tests/gui/support/display_panels_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using namespace displaytest;
using Display = SarvelFilterGUI::SarvelComponent;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Builds a left press that is handed straight to mouseDown, with no message loop involved. The y
// of 12 is the middle row of the 25 pixel high display, so only x varies between presses.
juce::MouseEvent PressAt(juce::Component& c, float x) {
  const juce::Point<float> at(x, 12.0f);
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                          juce::ModifierKeys::leftButtonModifier,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                          juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}

class SarvelPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseStagedProduct(); }
  void SetUp() override { panel = MakePanel<SarvelFilterGUI>(provider, &filter, "SarvelFilter"); }

  // Reads and writes go to the module's own value, past the knob, so a test that sets it has to
  // tick before it looks at the display.
  float Value() const { return Quorvane::LoadSharedValue(filter.GetCVInputValue("inResonator")); }
  void SetValue(float v) { Graph::Set(filter, "inResonator", v); }

  // The order of these members matters: filter is a reference into graph, and panel, declared
  // last, is destroyed first, while the module and the provider it was made with still exist.
  Graph graph;
  Quorvane::Module& filter = graph.Add("SarvelFilter");
  PanelServices provider;
  std::unique_ptr<SarvelFilterGUI> panel;
};

TEST_F(SarvelPanelTest, TheDisplaySitsOnePixelInsideItsPlaceholder) {
  Display& display = panel->GetDisplay();
  EXPECT_EQ(display.getParentComponent(), panel.get());
  EXPECT_TRUE(display.isVisible());
  EXPECT_EQ(display.getWidth(), 138);
  EXPECT_EQ(display.getHeight(), 25);
  EXPECT_EQ(panel->GetOnlineHelpURL(),
            std::string(ModuleGUI::kManualBaseAddress) + "sarvel-filter/");

  // Whatever the placeholder's size; other placeholders pass without a word.
  SketchControlPlaceholder placeholder;
  placeholder.link = "display";
  // The display lands at the placeholder's corner plus one, (10 + 1, 20 + 1), and keeps its 138 x
  // 25 size although the placeholder is 300 x 40.
  panel->HandlePlaceholder(&placeholder, 10, 20, 300, 40);
  EXPECT_EQ(display.getBounds(), juce::Rectangle<int>(11, 21, 138, 25));
  placeholder.link = "screen";
  CaptureStderr();
  panel->HandlePlaceholder(&placeholder, 50, 50, 10, 10);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(display.getBounds(), juce::Rectangle<int>(11, 21, 138, 25));
}

TEST_F(SarvelPanelTest, ThePointerFollowsTheValueAndTheHighlightMarksTheTypeItRestsOn) {
  struct Case {
    float value;
    float centre;
    int cell;  // -1: none
  };
  // The six cells are 23 pixels wide and stand for the values 0, 2, 4 to 10, so the centre is 11.5
  // + 11.5 x value: 4.3 gives 60.95. Values outside 0..10 are held at the ends, so 12 gives 126.5.
  // A value slightly off a type still counts as resting on it (3.95), while 4.3 and 7 light no
  // cell.
  const Case cases[] = {
      {4.0f, 57.5f, 2},  {4.3f, 60.95f, -1}, {3.95f, 56.925f, 2}, {12.0f, 126.5f, 5},
      {-3.0f, 11.5f, 0}, {0.0f, 11.5f, 0},   {10.0f, 126.5f, 5},  {7.0f, 92.0f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetValue(c.value);
    provider.TimerTick();  // the panel's own tick is registered
    const Display& display = panel->GetDisplay();
    EXPECT_NEAR(display.PointerCentre(), c.centre, 1e-4);
    EXPECT_EQ(display.HighlightedCell(), c.cell);
  }
}

TEST_F(SarvelPanelTest, PaintsThePointerAndTheHighlightedCell) {
  Display& display = panel->GetDisplay();
  SetValue(4.0f);
  panel->Tick();
  // Only the display is drawn here, without the panel behind it, so a pixel it leaves unpainted
  // reads as 0 and the alpha shows what it painted.
  juce::Image shot = display.createComponentSnapshot(display.getLocalBounds());
  // The pointer's bases at the top and bottom, centred on 57.5, under the
  // highlight: opaque.
  EXPECT_EQ(quorvane::guitest::Argb(shot, 57, 0) >> 24, 0xffu);
  EXPECT_EQ(quorvane::guitest::Argb(shot, 57, 24) >> 24, 0xffu);
  EXPECT_EQ(quorvane::guitest::Argb(shot, 57, 5) >> 24, 0x59u);
  // The third cell (46..68) is highlighted, the others not.
  for (const int x : {46, 57, 68})
    EXPECT_EQ(quorvane::guitest::Argb(shot, x, 12) >> 24, 0x59u) << x;
  // 45 and 69 are the direct neighbours of the highlighted cell, so a highlight one pixel too wide
  // fails here.
  for (const int x : {0, 45, 69, 137}) EXPECT_EQ(quorvane::guitest::Argb(shot, x, 12), 0u) << x;

  SetValue(4.3f);
  panel->Tick();
  shot = display.createComponentSnapshot(display.getLocalBounds());
  // Between two types no highlight is drawn, and the pointer's parts at the top and bottom leave
  // the middle rows 8 to 16 empty.
  EXPECT_EQ(quorvane::guitest::CountPixels(shot, {0, 8, 138, 9}, 0), 138 * 9);
  EXPECT_EQ(quorvane::guitest::Argb(shot, 61, 0), 0xffffffffu);
}

TEST_F(SarvelPanelTest, AClickSelectsTheTypeOfItsCell) {
  Display& display = panel->GetDisplay();
  struct Case {
    float x;
    float value;
  };
  // 70 / 138 x 6 = 3.04: the fourth cell; the right edge is still the sixth.
  for (const Case& c : {Case{70.0f, 6.0f}, Case{138.0f, 10.0f}, Case{0.0f, 0.0f}, Case{22.9f, 0.0f},
                        Case{23.0f, 2.0f}}) {
    // The cell is x / 138 x 6 rounded down and its value is twice the cell: 22.9 stays in cell 0,
    // 23 starts cell 1 with value 2. At 138 the quotient is 6, which has to be held at cell 5.
    SCOPED_TRACE(c.x);
    display.mouseDown(PressAt(display, c.x));
    EXPECT_FLOAT_EQ(Value(), c.value);
    auto* knob = dynamic_cast<Knob*>(panel->Get("inResonator"));
    ASSERT_NE(knob, nullptr);
    EXPECT_DOUBLE_EQ(knob->GetValue(), c.value);
    panel->Tick();
    EXPECT_EQ(display.HighlightedCell(), static_cast<int>(c.value / 2.0f));
  }
}

TEST(SarvelPanelWithoutModuleTest, IsBuiltWithItsKnobButFollowsNothing) {
  // This test doesn't use the fixture, so its suite setup doesn't run for it and the staged
  // product has to be chosen here.
  UseStagedProduct();
  PanelServices provider;
  SarvelFilterGUI panel(&provider, nullptr);
  Display& display = panel.GetDisplay();
  panel.Tick();
  EXPECT_EQ(display.position, 0.0f);
  // The knob is there, unbound (range 0..1): a click still sets it.
  Knob* knob = display.resonatorKnob;
  ASSERT_NE(knob, nullptr);
  display.mouseDown(PressAt(display, 70.0f));
  // The click asks for 6, which the unbound knob limits to its maximum of 1.
  EXPECT_DOUBLE_EQ(knob->GetValue(), knob->GetMaximum());
  // Without the knob a click selects nothing.
  display.resonatorKnob = nullptr;
  // A press at 0 would move the knob to 0 if it still reached it, so an unchanged maximum shows
  // that the click did nothing.
  display.mouseDown(PressAt(display, 0.0f));
  EXPECT_DOUBLE_EQ(knob->GetValue(), knob->GetMaximum());
}

TEST_F(SarvelPanelTest, Screenshot) {
  SetValue(4.0f);
  Graph::Set(filter, "inCutoff", 1.5f);
  Graph::Set(filter, "inQ", 9.0f);
  panel->Tick();
  const juce::Image shot = panel->createComponentSnapshot(panel->getLocalBounds(), true, 2.0f);
  quorvane::guitest::SaveScreenshot(shot, "sarvel_filter_panel");
  // The pointer tip shows light on the panel.
  const juce::Point<int> tip = (panel->GetDisplay().getPosition() + juce::Point<int>(57, 0)) * 2;
  const juce::Colour pointer(quorvane::guitest::Argb(shot, tip.x, tip.y));
  EXPECT_GT(pointer.getBrightness(), 0.8f);
}

}  // namespace
}  // namespace QuorvaneGUI
