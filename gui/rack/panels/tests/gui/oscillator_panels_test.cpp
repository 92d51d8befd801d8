// The oscillator panels: their tuning knobs' bubbles show the pitch of the
// three knobs together, the frequency knob steps by semitones, and each panel
// gives its own knobs percent bubbles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gui/controls/knob.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/value_bubble.h"
#include "gui/rack/panels/oscillator_panels.h"
#include "gui/rack/panels/tests/gui/support/display_panels_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using namespace displaytest;

// The bubble text of the named knob for its current value.
std::string BubbleOf(ModuleGUI& panel, const std::string& name) {
  // The cast yields null both when the panel has no control of that name and when the control is
  // no knob. Either way the marker text comes back, so a comparison fails with something readable
  // instead of the test crashing.
  auto* knob = dynamic_cast<Knob*>(panel.Get(name));
  if (knob == nullptr || knob->GetBubble() == nullptr) return "<no bubble>";
  knob->GetBubble()->SetValue(knob->GetValue());
  return knob->GetBubble()->GetText();
}

// One row of parameters. The page is the last part of the manual address, and each percent knob
// must be one that shows 50% at the value 5.
struct PanelType {
  const char* type;
  const char* page;
  std::vector<std::string> percentKnobs;
};

class OscillatorPanelTest : public ::testing::TestWithParam<PanelType> {
 protected:
  static void SetUpTestSuite() { UseStagedProduct(); }
  void SetUp() override {
    // The module comes first because the panel is bound to it on construction. Graph keeps the
    // module; the fixture holds just a pointer.
    module = &graph.Add(GetParam().type);
    panel = MakePanel<TuningPanel>(provider, module, GetParam().type);
  }
  // Sets the module value and the knob as a host or patch load would.
  void Set(const std::string& name, float value) {
    // Both sides are written so that the bubble finds the same value whether it reads the module
    // or the knob. A name that belongs to no knob changes the module value alone.
    Graph::Set(*module, name, value);
    if (auto* knob = dynamic_cast<Knob*>(panel->Get(name))) knob->SetValue(value, false);
  }

  // The order of these members matters at the end of a test: they are destroyed in reverse, so the
  // panel goes before the services and the graph whose module it points to.
  Graph graph;
  Quorvane::Module* module = nullptr;
  PanelServices provider;
  std::unique_ptr<TuningPanel> panel;
};

TEST_P(OscillatorPanelTest, TheTuningBubblesShowTheCombinedPitch) {
  EXPECT_EQ(panel->GetOnlineHelpURL(),
            std::string(ModuleGUI::kManualBaseAddress) + GetParam().page + "/");
  // Frequency 1 V, fine 5 V (a semitone), hertz 0: C#5.
  Set("inFrequency", 1.0f);
  Set("inFrequencyFine", 5.0f);
  // Fine 5 V times 1/60 is 1/12 V, so the sum is 1.0833 V. At one volt per octave that is 261.63
  // Hz times 2.1189, giving 554.37 Hz and the ratio 2.12. The factor is divided as float and then
  // widened, so it is not exactly the double 1/60.
  const double volts = 1.0 + 5.0 * static_cast<double>(1.0f / 60.0f);
  const std::string hertz = sharedHertzFormatter.Format(volts);
  const std::string note = sharedNoteFormatter.Format(volts);
  EXPECT_EQ(hertz, "554.37\u2009Hz");
  EXPECT_EQ(BubbleOf(*panel, "inFrequency"), hertz + "\n" + note + "\n2.12:1");
  // The fine knob's bubble puts its own cents first and leaves out the note, while the hertz
  // knob's bubble below shows only its own offset.
  EXPECT_EQ(BubbleOf(*panel, "inFrequencyFine"),
            sharedCents5VPerSemitoneFormatter.Format(5.0) + "\n" + hertz + "\n2.12:1");
  EXPECT_EQ(BubbleOf(*panel, "inFrequencyHertz"), sharedLinearHertzFine.Format(0.0));

  // The hertz knob adds 5 Hz to 261.62558 Hz.
  Set("inFrequency", 0.0f);
  // Without this reset the semitone from the first half would still count, and the pitch would not
  // be the plain sum of 261.63 Hz and 5 Hz.
  Set("inFrequencyFine", 0.0f);
  Set("inFrequencyHertz", 5.0f);
  // The note formatter takes volts, so the frequency ratio goes through log2: 266.62558 /
  // 261.62558 is 1.0191, which is 0.0273 V above the zero point and rounds to the ratio 1.02.
  EXPECT_EQ(BubbleOf(*panel, "inFrequency"),
            "266.63\u2009Hz\n" + sharedNoteFormatter.Format(std::log2(266.62558 / 261.62558)) +
                "\n1.02:1");
  EXPECT_EQ(BubbleOf(*panel, "inFrequencyHertz"), "+5.00\u2009Hz");
}

TEST_P(OscillatorPanelTest, TheFrequencyKnobStepsBySemitonesAndCents) {
  auto* knob = dynamic_cast<Knob*>(panel->Get("inFrequency"));
  ASSERT_NE(knob, nullptr);
  const double range = knob->GetMaximum() - knob->GetMinimum();
  ASSERT_GT(range, 0.0);
  // Increments are fractions of the knob's range, so multiplying by the range turns them back into
  // volts: 1/12 V is a semitone and 1/1200 V is a cent.
  EXPECT_NEAR(knob->GetIncrement() * range, 1.0 / 12.0, 1e-9);
  EXPECT_NEAR(knob->GetFineIncrement() * range, 1.0 / 1200.0, 1e-9);
}

TEST_P(OscillatorPanelTest, ItsOwnKnobsShowPercent) {
  for (const std::string& name : GetParam().percentKnobs) {
    SCOPED_TRACE(name);
    Set(name, 5.0f);
    EXPECT_EQ(BubbleOf(*panel, name), "50%");
  }
}

TEST_P(OscillatorPanelTest, WithoutModuleTheBubblesFallBackToTheKnob) {
  // With a null module the three values cannot be combined. Hertz and note then come from the
  // knob's own 1 V, and the ratio line reads N/A.
  auto bare = MakePanel<TuningPanel>(provider, nullptr, GetParam().type);
  auto* knob = dynamic_cast<Knob*>(bare->Get("inFrequency"));
  ASSERT_NE(knob, nullptr);
  knob->SetValue(1.0, false);
  EXPECT_EQ(BubbleOf(*bare, "inFrequency"),
            sharedHertzFormatter.Format(1.0) + "\n" + sharedNoteFormatter.Format(1.0) + "\nN/A");
}

TEST_P(OscillatorPanelTest, Screenshot) {
  Set("inFrequency", -1.0f);
  Set("inFrequencyFine", 2.5f);
  Set("inFrequencyHertz", 40.0f);
  for (const std::string& name : GetParam().percentKnobs) Set(name, 3.0f);
  panel->setVisible(true);
  // The frequency knob's bubble, as while it is dragged.
  auto* knob = dynamic_cast<Knob*>(panel->Get("inFrequency"));
  ASSERT_NE(knob, nullptr);
  // The drag callbacks are called directly, with the knob as its own source, so the bubble shows
  // without mouse events and stays up until KnobDragEnded.
  knob->KnobDragStarted(knob);
  ASSERT_TRUE(knob->GetBubble()->isVisible());
  const juce::Image shot = panel->createComponentSnapshot(panel->getLocalBounds(), true, 2.0f);
  quorvane::guitest::SaveScreenshot(shot, std::string(GetParam().type) + "_panel");
  // The bubble is a child of the panel while it shows, which is why a snapshot of the panel
  // contains it.
  EXPECT_EQ(knob->GetBubble()->getParentComponent(), panel.get());
  // The displays get 0.0 although the knob stands at -1. The texts can still agree because, with a
  // module present, the pitch is taken from the module's values and not from the argument.
  EXPECT_EQ(knob->GetBubble()->GetText(), panel->GetHertzDisplay().Format(0.0) + "\n" +
                                              panel->GetNoteDisplay().Format(0.0) + "\n" +
                                              panel->GetRatioDisplay().Format(0.0));
  knob->KnobDragEnded(knob);
  EXPECT_FALSE(knob->GetBubble()->isVisible());
}

// The type doubles as the test name suffix, so it must be unique and made of letters, digits and
// underscores only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Panels, OscillatorPanelTest,
    ::testing::Values(PanelType{"CompactVCO", "compact-vco", {"inWaveshape", "inSubFM"}},
                      PanelType{"ClassicVCO", "classic-vco", {"inFMAmount", "inPulseWidth"}}),
    [](const auto& info) { return std::string(info.param.type); });

TEST(OscillatorPanelClassTest, EachTypeHasItsClass) {
  UseStagedProduct();
  PanelServices provider;
  Graph graph;
  // Each panel is a temporary that ends with its statement, before the graph and the provider
  // leave scope.
  EXPECT_NE(MakePanel<CompactVCOGUI>(provider, &graph.Add("CompactVCO"), "CompactVCO"), nullptr);
  EXPECT_NE(MakePanel<ClassicVCOGUI>(provider, &graph.Add("ClassicVCO"), "ClassicVCO"), nullptr);
}

}  // namespace
}  // namespace QuorvaneGUI
