// The gate sequencer panels: the length knob's eight stops, the gate + CV
// panel's step texts in the chosen range, the range text, the step defaults
// that copy the previous step, and definitions that lack some controls.
#include "gui/rack/panels/sequencer_panels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "engine/module.h"
#include "engine/tests/support/graph_harness.h"
#include "gui/controls/knob.h"
#include "gui/controls/momentary_button.h"
#include "gui/rack/module_service_provider.h"
#include "gui/rack/panels/tests/gui/support/panel_gesture_helpers.h"
#include "gui/rack/rack_system.h"
#include "modules/module_types.h"

namespace QuorvaneGUI {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class SequencerPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Quorvane::RegisterAllModuleTypes();
    paneltest::UseStagedPanels();
  }
  void TearDown() override { paneltest::UseStagedPanels(); }

  // The staged definition of the gate + CV panel without the lines that
  // mention text, saved under a name of its own in a folder that becomes
  // the definition folder (the staged bitmaps stay in use).
  void UseDefinitionWithout(const std::string& text, const std::string& name) {
    const std::string staged = std::string(QUORVANE_STAGED_PRODUCT) + "/Modules";
    std::ifstream in(staged + "/gate-cv-sequencer.zyq-gui");
    ASSERT_TRUE(in.good());
    std::stringstream kept;
    std::string line;
    int dropped = 0;
    while (std::getline(in, line)) {
      if (line.find(text) != std::string::npos) {
        ++dropped;
        continue;
      }
      kept << line << '\n';
    }
    ASSERT_GT(dropped, 0) << text;
    const auto folder = quorvane::guitest::TestFolder("sequencer_definitions_" + name);
    std::ofstream(folder / "gate-cv-sequencer.zyq-gui") << kept.str();
    GUIDefinitionLoader::SetDefinitionPath(folder.string());
  }

  float& Value(Quorvane::Module* module, const char* input) {
    return *module->GetCVInputValue(input);
  }

  test_support::GraphHarness graph;
  // Panels are made for racks (with a cable handler for their jacks) and
  // stay outside them.
  RackSystem provider{*graph.state, 2, 1500, nullptr};
};

TEST_F(SequencerPanelsTest, TheLengthKnobOfEitherPanelStopsAtEightLengthsOver210Degrees) {
  for (const char* type : {"GateSequencer8", "GateCVSequencer8"}) {
    SCOPED_TRACE(type);
    Quorvane::Module* module = graph.Create(type);
    ASSERT_NE(module, nullptr);
    std::unique_ptr<ModuleGUI> panel;
    if (std::string(type) == "GateSequencer8")
      panel = std::make_unique<GateSequencer8GUI>(&provider, module);
    else
      panel = std::make_unique<GateCVSequencer8GUI>(&provider, module);
    auto* length = dynamic_cast<Knob*>(panel->Get("inSequenceLength"));
    ASSERT_NE(length, nullptr);
    length->SetValue(0.0, true);
    EXPECT_FLOAT_EQ(length->GetRotationAngle(), -105.0f);
    // One step length of drag is one stop; ten steps run into the end.
    std::set<float> stops{Value(module, "inSequenceLength")};
    const auto step = static_cast<float>(length->GetStepLength());
    for (int i = 0; i < 10; ++i) {
      paneltest::Drag(*length, 1, step);
      stops.insert(Value(module, "inSequenceLength"));
    }
    EXPECT_EQ(stops.size(), 8u);
    EXPECT_FLOAT_EQ(*stops.rbegin(), 10.0f);
    EXPECT_NEAR(*std::next(stops.begin()), 10.0f / 7.0f, 1e-5f);
    EXPECT_FLOAT_EQ(length->GetRotationAngle(), 105.0f);
  }
}

TEST_F(SequencerPanelsTest, StepsShowVoltsInTheRangeAndTheLabelShowsTheRange) {
  Quorvane::Module* module = graph.Create("GateCVSequencer8");
  Value(module, "inCVRangeStart") = -2.0f;
  Value(module, "inCVRangeWidth") = 4.0f;
  Value(module, "inQuantize") = 0.0f;
  GateCVSequencer8GUI panel(&provider, module);
  ASSERT_NE(panel.GetRangeLabel(), nullptr);
  EXPECT_EQ(panel.GetRangeLabel()->getText().toStdString(),
            FormatNumber(-2.0, 4, 3) + "/" + FormatNumber(2.0, 4, 3));
  EXPECT_EQ(panel.GetStepFormatter().Format(5.0), sharedVoltsFormatter.Format(0.0));
  // The step knobs' bubbles use it; the range knobs show volts.
  Knob* step = panel.GetStepKnob(0);
  ASSERT_NE(step, nullptr);
  ASSERT_NE(step->GetBubble(), nullptr);
  step->GetBubble()->SetValue(10.0);
  EXPECT_EQ(step->GetBubble()->GetText(), sharedVoltsFormatter.Format(2.0));
  EXPECT_FLOAT_EQ(static_cast<float>(step->GetIncrement()), (1.0f / 12.0f) / 10.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(step->GetFineIncrement()), 0.001f / 10.0f);
  EXPECT_DOUBLE_EQ(step->GetStepLength(), 300.0 * step->GetIncrement());
  auto* start = dynamic_cast<Knob*>(panel.Get("inCVRangeStart"));
  ASSERT_NE(start, nullptr);
  start->GetBubble()->SetValue(-2.0);
  EXPECT_EQ(start->GetBubble()->GetText(), sharedVoltsFormatter.Format(-2.0));

  // A turn of a range knob rewrites the label at once.
  auto* width = dynamic_cast<Knob*>(panel.Get("inCVRangeWidth"));
  ASSERT_NE(width, nullptr);
  width->SetValue(1.0, true);
  EXPECT_EQ(panel.GetRangeLabel()->getText().toStdString(),
            FormatNumber(-2.0, 4, 3) + "/" + FormatNumber(-1.0, 4, 3));
  EXPECT_EQ(panel.GetRangeLabel()->getBounds().getHeight(), 14);

  paneltest::Screenshot(panel, "panel_gate_cv_sequencer");
}

TEST_F(SequencerPanelsTest, WithQuantizeAboveTwoTheTextsAreNotesOfTheNearestSemitone) {
  Quorvane::Module* module = graph.Create("GateCVSequencer8");
  Value(module, "inCVRangeStart") = 0.04f;
  Value(module, "inCVRangeWidth") = 1.0f;
  Value(module, "inQuantize") = 10.0f;
  GateCVSequencer8GUI panel(&provider, module);
  // 0.04 x 12 + 0.5 rounds down: the range starts at the note of 0 V.
  EXPECT_EQ(panel.GetRangeLabel()->getText().toStdString(),
            FormatNote(0.0, false, false) + "/" + FormatNote(1.0, false, false));
  // Step at 5: 0.54 V, 6.48 semitones up, is the note 6 semitones up.
  EXPECT_EQ(panel.GetStepFormatter().Format(5.0), FormatNote(6.0 / 12.0, false, false));

  // Exactly 2 still counts as off; the quantize button's change rewrites the
  // label through the range group.
  Value(module, "inQuantize") = 2.0f;
  panel.UpdateRangeText();
  EXPECT_EQ(panel.GetRangeLabel()->getText().toStdString(),
            FormatNumber(0.04f, 4, 3) + "/" + FormatNumber(1.04f, 4, 3));
  EXPECT_EQ(panel.GetStepFormatter().Format(5.0), sharedVoltsFormatter.Format(0.54f));
  auto* quantize = dynamic_cast<MomentaryButton*>(panel.Get("inQuantize"));
  ASSERT_NE(quantize, nullptr);
  Value(module, "inQuantize") = 10.0f;
  quantize->NotifyChanged();
  EXPECT_EQ(panel.GetRangeLabel()->getText().toStdString(),
            FormatNote(0.0, false, false) + "/" + FormatNote(1.0, false, false));
}

TEST_F(SequencerPanelsTest, ADoubleClickCopiesThePreviousStepAfterAGesture) {
  Quorvane::Module* module = graph.Create("GateCVSequencer8");
  GateCVSequencer8GUI panel(&provider, module);
  for (int i = 0; i < GateCVSequencer8GUI::kSteps; ++i)
    panel.GetStepKnob(i)->SetValue(1.0 + i * 0.5, true);  // no gesture: defaults stay
  Knob& step3 = *panel.GetStepKnob(2);
  Knob& step4 = *panel.GetStepKnob(3);
  EXPECT_NE(step4.GetDefaultValue(), step3.GetValue());
  paneltest::Drag(step3, 3, static_cast<float>(step3.GetStepLength()));
  const float third = Value(module, "inStepCV3");
  EXPECT_NE(third, 2.0f);  // the gesture moved it
  paneltest::DoubleClick(step4);
  EXPECT_FLOAT_EQ(Value(module, "inStepCV4"), third);
  paneltest::DoubleClick(*panel.GetStepKnob(0));
  EXPECT_FLOAT_EQ(Value(module, "inStepCV1"), 4.5f);  // step 8's value
}

TEST_F(SequencerPanelsTest, ADefinitionWithoutPlaceholderHasNoLabelAndNoMessage) {
  UseDefinitionWithout("placeholder", "no_placeholder");
  Quorvane::Module* module = graph.Create("GateCVSequencer8");
  CaptureStderr();
  GateCVSequencer8GUI panel(&provider, module);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(panel.GetRangeLabel(), nullptr);
  panel.UpdateRangeText();  // nothing to write to
  EXPECT_EQ(panel.GetStepFormatter().Format(0.0),
            sharedVoltsFormatter.Format(Value(module, "inCVRangeStart")));
  EXPECT_NE(panel.GetStepKnob(7), nullptr);
}

TEST_F(SequencerPanelsTest, AMissingStepKnobIsReportedOnceAndTheFirstStepsStillWork) {
  UseDefinitionWithout("\"inStepCV5\"", "no_step5");
  Quorvane::Module* module = graph.Create("GateCVSequencer8");
  CaptureStderr();
  GateCVSequencer8GUI panel(&provider, module);
  const std::string messages = GetCapturedStderr();
  const std::string message = "GateCVSequencer8GUI: Failed to find one of the CV steps\n";
  ASSERT_NE(messages.find(message), std::string::npos) << messages;
  EXPECT_EQ(messages.find(message), messages.rfind(message));
  for (int i = 0; i < 4; ++i) {
    Knob* step = panel.GetStepKnob(i);
    ASSERT_NE(step, nullptr);
    ASSERT_NE(step->GetBubble(), nullptr);
    step->GetBubble()->SetValue(10.0);
    EXPECT_EQ(step->GetBubble()->GetText(), panel.GetStepFormatter().Format(10.0));
    EXPECT_DOUBLE_EQ(step->GetStepLength(), 300.0 * step->GetIncrement());
  }
  EXPECT_EQ(panel.GetStepKnob(4), nullptr);
  // No copied defaults: a double click restores the knob's own default.
  Knob& step1 = *panel.GetStepKnob(0);
  Knob& step2 = *panel.GetStepKnob(1);
  step2.SetValue(3.0, true);
  const double expected = step2.HasDefault() ? step2.GetDefaultValue() : 3.0;
  step1.SetValue(7.0, true);
  paneltest::Drag(step1, 1, static_cast<float>(step1.GetStepLength()));
  paneltest::DoubleClick(step2);
  EXPECT_DOUBLE_EQ(step2.GetValue(), expected);
  EXPECT_NE(step2.GetValue(), step1.GetValue());
}

TEST_F(SequencerPanelsTest, WithoutModuleThePanelsAreBuiltAndTheStepTextsSayNA) {
  CaptureStderr();
  GateSequencer8GUI gates(&provider, nullptr);
  GateCVSequencer8GUI cv(&provider, nullptr);
  GetCapturedStderr();
  EXPECT_EQ(cv.GetStepFormatter().Format(5.0), "N/A");
  ASSERT_NE(cv.GetRangeLabel(), nullptr);
  EXPECT_TRUE(cv.GetRangeLabel()->getText().isEmpty());
  EXPECT_EQ(cv.GetOnlineHelpURL(),
            std::string(ModuleGUI::kManualBaseAddress) + "gate-cv-sequencer/");
  EXPECT_EQ(gates.GetOnlineHelpURL(),
            std::string(ModuleGUI::kManualBaseAddress) + "gate-sequencer/");
}

TEST_F(SequencerPanelsTest, TheGateSequencerPanelLooksRight) {
  Quorvane::Module* module = graph.Create("GateSequencer8");
  GateSequencer8GUI panel(&provider, module);
  EXPECT_EQ(panel.getHeight(), ModuleGUI::kFullHeight);
  const juce::Image picture = paneltest::Screenshot(panel, "panel_gate_sequencer");
  EXPECT_NE(quorvane::guitest::Argb(picture, 40, 100), ModuleGUI::kNoBitmapColour);
}

}  // namespace
}  // namespace QuorvaneGUI
