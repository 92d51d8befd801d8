// The output section's panels on their own: the output delay panel empties
// the delay lines on every step of an edit of its delay time, the effect
// panels have no grab strip, and the panels are built without a module or
// with definitions that lack their knobs.
#include "gui/rack/panels/output_panels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/module.h"
#include "engine/module_wrapper.h"
#include "engine/tests/support/graph_harness.h"
#include "gui/controls/knob.h"
#include "gui/rack/module_service_provider.h"
#include "gui/rack/panels/tests/gui/support/panel_gesture_helpers.h"
#include "gui/rack/rack_system.h"
#include "modules/module_types.h"
#include "modules/processors/output_delay.h"

namespace QuorvaneGUI {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A stereo source of 1 while on, else silence.
class DCImp : public nd4::Module<DCImp> {
 public:
  explicit DCImp(float rate) : Module(rate) {}
  // Fills the first n samples of both outputs and marks the same number as written. The switch is
  // read once per channel and block, so a change takes effect from the next block on.
  void ProcessBlock(std::uint64_t n) {
    std::fill_n(outLeft.samples, n, on ? 1.0f : 0.0f);
    std::fill_n(outRight.samples, n, on ? 1.0f : 0.0f);
    outLeft.MarkWritten(static_cast<std::int64_t>(n));
    outRight.MarkWritten(static_cast<std::int64_t>(n));
  }
  // Connect() is given these buffer names, not the short L and R under which the wrapper declares
  // the outputs.
  nd4::OutputBuffer outLeft{this, "outLeft", 0.0f};
  nd4::OutputBuffer outRight{this, "outRight", 0.0f};
  bool on = true;
};

class DC : public Quorvane::ModuleWrapper<DCImp> {
 public:
  explicit DC(Quorvane::SynthState& state) : ModuleWrapper(state) {}
  void DeclareControls() override {
    DeclareAudioOutput("L", imp_.outLeft);
    DeclareAudioOutput("R", imp_.outRight);
  }
  // Gives the test access to the switch inside the wrapped source.
  DCImp& Imp() { return imp_; }
};

// Nothing left of the echoes (the loop keeps a denormal guard far below
// any sound).
bool Silent(std::span<const float> line) {
  // An empty line would count as silent. The delay test rules that out by first asserting that the
  // lines are not silent. The limit is tiny beside the source's level of 1.
  return std::all_of(line.begin(), line.end(), [](float s) { return std::fabs(s) < 1e-12f; });
}

class OutputPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Type names must be registered before graph.Create can make modules from them.
    Quorvane::RegisterAllModuleTypes();
    paneltest::UseStagedPanels();
  }
  // The definition path outlives a test, so a reduced folder set by UseDefinitionWithout has to be
  // replaced here, or the following tests would read it.
  void TearDown() override { paneltest::UseStagedPanels(); }

  // A definition folder holding only the staged definition name, without
  // the lines that mention text.
  void UseDefinitionWithout(const std::string& name, const std::string& text) {
    std::ifstream in(std::string(QUORVANE_STAGED_PRODUCT) + "/Modules/" + name + ".zyq-gui");
    ASSERT_TRUE(in.good()) << name;
    std::stringstream kept;
    std::string line;
    while (std::getline(in, line)) {
      // Whole lines are dropped, so this relies on a definition that keeps each control on one
      // line. Callers pass the name with its quotation marks, which keeps longer names that merely
      // contain it.
      if (line.find(text) == std::string::npos) kept << line << '\n';
    }
    const auto folder = quorvane::guitest::TestFolder("output_definitions_" + name);
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before the loader is pointed at its folder.
    std::ofstream(folder / (name + ".zyq-gui")) << kept.str();
    GUIDefinitionLoader::SetDefinitionPath(folder.string());
  }

  // Declared before the provider, whose initializer uses the graph's state and which must be gone
  // before that state is.
  test_support::GraphHarness graph;
  // Panels are made for racks (with a cable handler for their jacks) and
  // stay outside them.
  RackSystem provider{*graph.state, 2, 1500, nullptr};
};

TEST_F(OutputPanelsTest, EveryStepOfADelayTimeEditEmptiesTheDelayLines) {
  DC& source = graph.Add<DC>();
  // The concrete type is needed for GetImp(), through which the test looks into the delay lines
  // themselves.
  auto* delay =
      dynamic_cast<QuorvaneModules::OutputEffectDelayModule*>(graph.Create("OutputEffectDelay"));
  ASSERT_NE(delay, nullptr);
  graph.state->Connect(&source, "outLeft", delay, "inAudioLeft", 0);
  graph.state->Connect(&source, "outRight", delay, "inAudioRight", 0);
  OutputEffectDelayGUI panel(&provider, delay);
  auto* time = dynamic_cast<Knob*>(panel.Get("inDelay"));
  ASSERT_NE(time, nullptr);
  const nd4::StandardDelayImp& lines = delay->GetImp();

  // Fills the lines with the source, then lets one event of the gesture
  // happen and runs one silent block: the lines are empty after it.
  auto expectCleared = [&](const char* event, auto&& happen) {
    SCOPED_TRACE(event);
    source.Imp().on = true;
    // Twenty blocks with the source on fill the lines, then three silent ones leave only echoes.
    // The event comes before one more silent block, so nothing new is written and any sound left
    // afterwards would be an old echo. The asserts before the event show that there was something
    // to clear.
    graph.RunBlocks(20);
    source.Imp().on = false;
    graph.RunBlocks(3);
    ASSERT_FALSE(Silent(lines.LeftLine()));
    ASSERT_FALSE(Silent(lines.RightLine()));
    happen();
    graph.RunBlock();
    EXPECT_TRUE(Silent(lines.LeftLine()));
    EXPECT_TRUE(Silent(lines.RightLine()));
  };
  const float x = static_cast<float>(time->getWidth()) * 0.5f;
  const float y = static_cast<float>(time->getHeight()) * 0.5f;
  const float before = *delay->GetCVInputValue("inDelay");
  // The press alone is not one of the checked events. It prepares the drag whose first event, at
  // the same spot, counts as the grab.
  time->mouseDown(paneltest::MouseAt(*time, x, y));
  // Grabbing: the first drag event, before the knob has moved.
  expectCleared("grab", [&] { time->mouseDrag(paneltest::MouseAt(*time, x, y)); });
  // The value is unchanged, so the grab cleared the lines by itself and not through a new delay
  // time.
  EXPECT_EQ(*delay->GetCVInputValue("inDelay"), before);
  const auto step = static_cast<float>(time->GetStepLength());
  expectCleared("step", [&] { time->mouseDrag(paneltest::MouseAt(*time, x, y - step)); });
  EXPECT_NE(*delay->GetCVInputValue("inDelay"), before);
  // Letting go at the place of the last drag brings no further movement, yet it has to clear the
  // lines once more.
  expectCleared("release", [&] { time->mouseUp(paneltest::MouseAt(*time, x, y - step)); });
  // The lines keep their length.
  EXPECT_EQ(lines.LeftLine().size(), lines.LineLength());
}

TEST_F(OutputPanelsTest, TheEffectPanelsHaveNoGrabStripAndShareTheirHelpPage) {
  Quorvane::Module* delay = graph.Create("OutputEffectDelay");
  Quorvane::Module* reverb = graph.Create("OutputEffectReverb");
  OutputEffectDelayGUI delayPanel(&provider, delay);
  OutputEffectReverbGUI reverbPanel(&provider, reverb);
  const std::string page = std::string(ModuleGUI::kManualBaseAddress) + "effects/";
  for (ModuleGUI* panel :
       {static_cast<ModuleGUI*>(&delayPanel), static_cast<ModuleGUI*>(&reverbPanel)}) {
    // A margin of 0 is what the absence of the grab strip comes down to.
    EXPECT_EQ(panel->GetMargin(), 0);
    EXPECT_EQ(panel->GetOnlineHelpURL(), page);
    EXPECT_EQ(panel->getHeight(), ModuleGUI::kFullHeight);
  }
  const juce::Image delayPicture = paneltest::Screenshot(delayPanel, "panel_output_effect_delay");
  const juce::Image reverbPicture =
      paneltest::Screenshot(reverbPanel, "panel_output_effect_reverb");
  // A pixel inside the face must differ from the colour that stands for a panel without bitmap,
  // which shows that the picture was loaded and drawn.
  EXPECT_NE(quorvane::guitest::Argb(delayPicture, 60, 200), ModuleGUI::kNoBitmapColour);
  EXPECT_NE(quorvane::guitest::Argb(reverbPicture, 60, 200), ModuleGUI::kNoBitmapColour);
}

TEST_F(OutputPanelsTest, TheOutputPanelShowsItsKnobsAndTheGainBubbleInDecibels) {
  Quorvane::Module* output = graph.Create("StereoAudioOut");
  CaptureStderr();
  StereoAudioOutGUI panel(&provider, output);
  // Silence on the error stream means that the constructor found its knobs; the missing-knob test
  // shows the message it would print otherwise.
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_NE(panel.GetGainKnob(), nullptr);
  ASSERT_NE(panel.GetEffectAmountKnob(0), nullptr);
  ASSERT_NE(panel.GetEffectAmountKnob(1), nullptr);
  // Effects are counted from 0, so 2 is the first number past the end and gives null.
  EXPECT_EQ(panel.GetEffectAmountKnob(2), nullptr);
  EXPECT_EQ(panel.getHeight(), ModuleGUI::kOneUnitHeight);
  EXPECT_EQ(panel.GetOnlineHelpURL(), std::string(ModuleGUI::kManualBaseAddress) + "output/");
  ValueBubble* bubble = panel.GetGainKnob()->GetBubble();
  ASSERT_NE(bubble, nullptr);
  bubble->SetValue(2.5);
  EXPECT_EQ(bubble->GetText(), sharedDecibelsLin5VFormatter.Format(2.5));

  // A module value changed elsewhere reaches the knob at the tick.
  Quorvane::StoreSharedValue(output->GetCVInputValue("inGain"), 1.25f);
  // The value goes straight into the module, past the knob. Index 1 below is the knob of
  // inEffectAmount2, so 3.5 must turn up there and 1.25 on the gain.
  Quorvane::StoreSharedValue(output->GetCVInputValue("inEffectAmount2"), 3.5f);
  panel.Tick();
  EXPECT_FLOAT_EQ(static_cast<float>(panel.GetGainKnob()->GetValue()), 1.25f);
  EXPECT_FLOAT_EQ(static_cast<float>(panel.GetEffectAmountKnob(1)->GetValue()), 3.5f);

  const juce::Image picture = paneltest::Screenshot(panel, "panel_stereo_output");
  EXPECT_NE(quorvane::guitest::Argb(picture, 20, 100), ModuleGUI::kNoBitmapColour);
}

TEST_F(OutputPanelsTest, MissingKnobsAreReportedAndTheRestStillWorks) {
  Quorvane::Module* output = graph.Create("StereoAudioOut");
  Quorvane::Module* delay = graph.Create("OutputEffectDelay");
  UseDefinitionWithout("stereo-output", "\"inGain\"");
  CaptureStderr();
  StereoAudioOutGUI panel(&provider, output);
  const std::string messages = GetCapturedStderr();
  EXPECT_NE(messages.find("StereoAudioOutGUI: Failed to find knob inGain in StereoAudioOut\n"),
            std::string::npos)
      << messages;
  EXPECT_EQ(messages.find("inEffectAmount"), std::string::npos) << messages;
  EXPECT_EQ(panel.GetGainKnob(), nullptr);
  // Ticking must cope with the gain knob being null.
  panel.Tick();

  // The reduced folder holds the output panel's definition alone, so the staged ones must be back
  // before a delay panel can be built.
  paneltest::UseStagedPanels();
  OutputEffectDelayGUI delayPanel(&provider, delay);
  panel.LinkToKnob(0, &delayPanel, "inWet");
  ASSERT_NE(panel.GetEffectLink(0), nullptr);
  // The 6 travels from the amount knob through the link to the wet knob, and from there into the
  // delay module.
  panel.GetEffectAmountKnob(0)->SetValue(6.0, true);
  EXPECT_FLOAT_EQ(*delay->GetCVInputValue("inWet"), 6.0f);

  UseDefinitionWithout("output-effect-delay", "\"inDelay\"");
  CaptureStderr();
  OutputEffectDelayGUI noTime(&provider, delay);
  EXPECT_NE(GetCapturedStderr().find("OutputEffectDelayGUI: couldn't find inDelay knob\n"),
            std::string::npos);
}

TEST_F(OutputPanelsTest, WithoutModuleThePanelsAreBuiltAndDoNothing) {
  CaptureStderr();
  StereoAudioOutGUI output(&provider, nullptr);
  OutputEffectDelayGUI delay(&provider, nullptr);
  OutputEffectReverbGUI reverb(&provider, nullptr);
  const std::string messages = GetCapturedStderr();
  EXPECT_NE(messages.find("OutputEffectDelayGUI: failed to get module\n"), std::string::npos);
  ASSERT_NE(output.GetGainKnob(), nullptr);
  // The knob exists without a module but is bound to no value.
  EXPECT_EQ(output.GetGainKnob()->GetLinkedValue(), nullptr);
  output.Tick();
  // A link joins two knobs of two panels, so it can be made although neither panel has a module.
  output.LinkToKnob(1, &delay, "inWet");
  EXPECT_NE(output.GetEffectLink(1), nullptr);
  auto* time = dynamic_cast<Knob*>(delay.Get("inDelay"));
  ASSERT_NE(time, nullptr);
  paneltest::Drag(*time, 2, static_cast<float>(time->GetStepLength()));  // clears nothing
}

// The output panel may end before or after the effect panel it links to.
TEST_F(OutputPanelsTest, LinkedPanelsMayEndInEitherOrder) {
  Quorvane::Module* output = graph.Create("StereoAudioOut");
  Quorvane::Module* delay = graph.Create("OutputEffectDelay");
  for (const bool effectFirst : {true, false}) {
    SCOPED_TRACE(effectFirst ? "effect panel first" : "output panel first");
    auto outputPanel = std::make_unique<StereoAudioOutGUI>(&provider, output);
    auto delayPanel = std::make_unique<OutputEffectDelayGUI>(&provider, delay);
    outputPanel->LinkToKnob(0, delayPanel.get(), "inWet");
    if (effectFirst) {
      delayPanel.reset();
      // The tick still moves the own knob; there is nothing to copy to.
      Quorvane::StoreSharedValue(output->GetCVInputValue("inEffectAmount1"), 2.0f);
      // With the delay panel gone, the link must have let go of its knob. A pointer still held to
      // it would be used by this tick.
      outputPanel->Tick();
      EXPECT_FLOAT_EQ(static_cast<float>(outputPanel->GetEffectAmountKnob(0)->GetValue()), 2.0f);
      outputPanel.reset();
    } else {
      auto* wet = dynamic_cast<Knob*>(delayPanel->Get("inWet"));
      outputPanel.reset();
      // The output panel takes its link away when it ends. The value set next would otherwise be
      // passed to a group that no longer exists.
      EXPECT_TRUE(wet->Groups().empty());
      wet->SetValue(1.0, true);
      delayPanel.reset();
    }
  }
}

}  // namespace
}  // namespace QuorvaneGUI
