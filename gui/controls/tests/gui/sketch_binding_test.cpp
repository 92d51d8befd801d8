// Sketch controls bound to real modules: knob ranges, defaults, tapers and
// bubbles from the CV input descriptions (unbounded inputs and their
// widening, modulation amounts, audio levels), buttons as momentary buttons
// or switches, LEDs and meters on LED outputs, text displays in "%g" form or
// through a formatter, and the messages of bindings that find nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/module.h"
#include "engine/tests/support/graph_harness.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/sketch_buttons.h"
#include "gui/controls/sketch_displays.h"
#include "gui/controls/sketch_knob.h"
#include "gui/controls/tests/gui/support/control_test_support.h"
#include "gui/controls/value_formatter.h"
#include "gui/testing/gui_test_support.h"
#include "modules/processors/svf.h"
#include "modules/processors/vca.h"
#include "modules/sources/clocks.h"
#include "modules/sources/pulse.h"

namespace QuorvaneGUI {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A control of the shared vocabulary (or the small one) named as the loader
// names it.
template <class Control>
std::unique_ptr<Control> Make(const std::string& type, const std::string& link, int mod = 0,
                              bool modPresent = false, Quorvane::UndoRedoManager* manager = nullptr,
                              bool smallPanel = false) {
  // The factory hands back a raw pointer that Make has to own. A cast that fails may mean a wrong
  // type or no control at all, and deleting a null pointer does nothing, so one branch covers
  // both.
  SketchControl* made = GUIDefinitionLoader::CreateControl(type, manager, smallPanel);
  auto* control = dynamic_cast<Control*>(made);
  if (control == nullptr) {
    delete made;
    // ADD_FAILURE records the failure but does not end the test, so the caller gets a null pointer
    // back. The knob table stops on it with ASSERT_NE.
    ADD_FAILURE() << type << " is no such control";
    return nullptr;
  }
  control->type = type;
  control->link = link;
  control->mod = mod;
  // The knob's messages quote this name, so it must be built just as the table expects: type
  // "3x-knob-modern", link "inTrig" and mod 5 give "3x-knob-modern:inTrig:m5". The suffix depends
  // on modPresent and not on the number, so a present mod of 0 gives ":m0".
  control->fullName = link.empty() ? type : type + ":" + link;
  if (modPresent) control->fullName += ":m" + std::to_string(mod);
  return std::unique_ptr<Control>(control);
}

// Counts the lines the bubble would show. A value is set first so that there is formatted text to
// look at; n newlines then mean n + 1 lines. A knob without a bubble and a bubble with empty text
// both count as 0.
int BubbleLines(SketchControlKnob& knob) {
  if (knob.GetBubble() == nullptr) return 0;
  knob.GetBubble()->SetValue(1.0);
  const std::string& text = knob.GetBubble()->GetText();
  return text.empty() ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Each test gets a fresh fixture, so values stored in one test do not reach the next. The graph
// must stay declared before the module references, because members are initialised in declaration
// order and the references come from graph.Add.
class SketchBindingTest : public ::testing::Test {
 protected:
  // Runs after the members below have been constructed and before the test body makes its first
  // control.
  void SetUp() override { testing::UseTestFolders(); }

  test_support::GraphHarness graph;
  QuorvaneModules::Pulse& pulse = graph.Add<QuorvaneModules::Pulse>();
  QuorvaneModules::VCA& vca = graph.Add<QuorvaneModules::VCA>();
  QuorvaneModules::MasterClock& clock = graph.Add<QuorvaneModules::MasterClock>();
  QuorvaneModules::StateVariableFilter& svf = graph.Add<QuorvaneModules::StateVariableFilter>();
};

// Runs one binding per table row and checks everything the knob derives from it: linked address,
// range, default, taper, bubble and message. Rows that bind nothing expect a null link and the
// range 0 to 1.
TEST_F(SketchBindingTest, KnobsTakeRangeDefaultTaperAndBubbleFromWhatTheirLinkNames) {
  struct Case {
    const char* name;
    Quorvane::Module* module;
    std::string link;
    int mod;
    bool modPresent;
    float stored;  // the module value before binding; NaN: as the module has it
    float* expectLinked;
    // The expected bounds are doubles, but the inCutoff row writes them with an f suffix. The
    // rounding to float is part of the expected number, since EXPECT_DOUBLE_EQ would notice the
    // difference to the plain decimal.
    double minimum, maximum;
    bool hasDefault;
    // Compared only when hasDefault is true; in the other rows the 0 is a filler.
    double defaultValue;
    bool taper;
    int bubbleLines;
    std::string message;
  };
  // NaN marks "do not store" because 0 and negative numbers are real test values. It compares
  // unequal even to itself, so the loop has to test it with std::isnan.
  const float asIs = std::numeric_limits<float>::quiet_NaN();
  auto* dynamics = pulse.GetCVInputValue("inDynamics");
  auto* trigAmount = pulse.GetCVInputModulationAmount("inTrig", 0);
  // Slots count from 0 here while a control's mod counts from 1, so the rows with mod 3 expect
  // this address of slot 2.
  auto* dynamicsAmount = pulse.GetCVInputModulationAmount("inDynamics", 2);
  auto* signalLevel = vca.GetAudioInputLevel("inSignal");
  // All rows share the same modules and a stored value stays there, so a row that takes a value as
  // it is must come before rows that store to the same address. When a value leaves the basic
  // range, the range runs from 0 to the value's side, at least 10 wide: 7 gives 0 to 10, 23 gives
  // 0 to 23, -6 gives -10 to 0 and -12 gives -12 to 0.
  const std::vector<Case> cases = {
      // A knob input keeps its declared range and default.
      {"declared range and default", &pulse, "inAmplitude", 0, false, asIs,
       pulse.GetCVInputValue("inAmplitude"), 0, 10, true, 5, false, 0, ""},
      {"declared range, no default", &pulse, "inCutoff", 0, false, asIs,
       pulse.GetCVInputValue("inCutoff"), -5.7094316f, 6.2563524f, false, 0, false, 0, ""},
      {"declared range outside which the value lies is kept", &pulse, "inAmplitude", 0, false, 17,
       pulse.GetCVInputValue("inAmplitude"), 0, 10, true, 5, false, 0, ""},
      // A square-law knob input has the audio taper.
      {"square-law knob", &svf, "inFMAmount", 0, false, asIs, svf.GetCVInputValue("inFMAmount"), 0,
       10, true, 0, true, 0, ""},
      // Unbounded inputs: -5 to 5, widened around the stored value.
      {"unbounded", &pulse, "inDynamics", 0, false, 0, dynamics, -5, 5, false, 0, false, 0, ""},
      {"unbounded, widened up", &pulse, "inDynamics", 0, false, 7, dynamics, 0, 10, false, 0, false,
       0, ""},
      {"unbounded, widened further up", &pulse, "inDynamics", 0, false, 23, dynamics, 0, 23, false,
       0, false, 0, ""},
      {"unbounded, widened down", &pulse, "inDynamics", 0, false, -12, dynamics, -12, 0, false, 0,
       false, 0, ""},
      {"unbounded, widened down to at least -10", &pulse, "inDynamics", 0, false, -6, dynamics, -10,
       0, false, 0, false, 0, ""},
      {"unbounded, far below", &clock, "inMasterPlay", 0, false, asIs,
       clock.GetCVInputValue("inMasterPlay"), -100000, 0, false, 0, false, 0, ""},
      // Modulation amounts: slot mod - 1, one percentage line, audio taper.
      {"amount of a plain input", &pulse, "inTrig", 1, true, asIs, trigAmount, -5, 5, true, 0, true,
       1, ""},
      {"amount of a unipolar input", &pulse, "inDynamics", 3, true, asIs, dynamicsAmount, 0, 5,
       false, 0, true, 1, ""},
      {"amount widened", &pulse, "inDynamics", 3, true, 8, dynamicsAmount, 0, 10, false, 0, true, 1,
       ""},
      {"amount widened down, its default 0 at the maximum", &pulse, "inTrig", 1, true, -7,
       trigAmount, -10, 0, true, 0, true, 1, ""},
      {"mod 0 is the input itself", &pulse, "inDynamics", 0, true, 0, dynamics, -5, 5, false, 0,
       false, 0, ""},
      {"slot 4 does not exist", &pulse, "inTrig", 5, true, asIs, nullptr, 0, 1, true, 0, true, 1,
       "SketchControlKnob::SetupControl: could not find '3x-knob-modern:inTrig:m5' in module.\n"},
      // Audio inputs: their level, 0 to 5, percentage and decibels.
      {"audio level", &vca, "inSignal", 0, false, asIs, signalLevel, 0, 5, false, 0, true, 2, ""},
      {"audio level widened", &vca, "inSignal", 0, false, 8, signalLevel, 0, 10, false, 0, true, 2,
       ""},
      // Names that find nothing.
      {"an output", &pulse, "outLP", 0, false, asIs, nullptr, 0, 1, false, 0, false, 0,
       "SketchControlKnob::SetupControl: could not find '3x-knob-modern:outLP' in module.\n"},
      {"no such port", &vca, "inNothing", 0, false, asIs, nullptr, 0, 1, false, 0, false, 0,
       "SketchControlKnob::SetupControl: could not find '3x-knob-modern:inNothing' in module.\n"},
      {"no module", nullptr, "inDynamics", 0, false, asIs, nullptr, 0, 1, false, 0, false, 0,
       "SketchControlKnob::SetupControl: called with NULL userData\n"},
      {"no link", &pulse, "", 0, false, asIs, nullptr, 0, 1, false, 0, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expectLinked != nullptr && !std::isnan(c.stored))
      Quorvane::StoreSharedValue(c.expectLinked, c.stored);
    // Read after the store above, so that the later comparison shows whether binding itself
    // changed the module value.
    const float before = c.expectLinked != nullptr ? *c.expectLinked : 0.0f;
    // A new knob per row keeps the range, default and bubble of one binding from leaking into the
    // next.
    auto knob = Make<SketchControlKnob>("3x-knob-modern", c.link, c.mod, c.modPresent);
    ASSERT_NE(knob, nullptr);
    // Capture starts after the knob is made, so only what SetupControl prints is compared.
    // GoogleTest allows one capture at a time, so each start needs its matching GetCapturedStderr
    // before the next row.
    CaptureStderr();
    knob->SetupControl(c.module);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    // Compares addresses, not values: the knob must point at the module's own float.
    EXPECT_EQ(knob->GetLinkedValue(), c.expectLinked);
    EXPECT_DOUBLE_EQ(knob->GetMinimum(), c.minimum);
    EXPECT_DOUBLE_EQ(knob->GetMaximum(), c.maximum);
    EXPECT_EQ(knob->HasDefault(), c.hasDefault);
    if (c.hasDefault) EXPECT_DOUBLE_EQ(knob->GetDefaultValue(), c.defaultValue);
    EXPECT_EQ(knob->HasAudioTaper(), c.taper);
    EXPECT_EQ(BubbleLines(*knob), c.bubbleLines);
    if (c.expectLinked != nullptr) {
      // Binding shows the value without writing it.
      EXPECT_EQ(*c.expectLinked, before);
      // A value outside a declared range is shown at the nearest end while the module keeps it: 17
      // with a range of 0 to 10 is shown as 10. The tolerance grows with the span, 0.001 for 0 to
      // 10 and 10 for -100000 to 0.
      const double shown = std::clamp<double>(before, c.minimum, c.maximum);
      EXPECT_NEAR(knob->GetValue(), shown, 1e-4 * (c.maximum - c.minimum));
    }
  }
}

TEST_F(SketchBindingTest, ABoundKnobWritesItsModuleValueAndItsBubbleShowsBothLines) {
  auto knob = Make<SketchControlKnob>("2x-effect-knob", "inSignal");
  knob->SetupControl(&vca);
  knob->SetValue(2.5, true);
  EXPECT_EQ(*vca.GetAudioInputLevel("inSignal"), 2.5f);
  ASSERT_NE(knob->GetBubble(), nullptr);
  // The bubble gets its value by hand here, so this checks the text it makes and not that turning
  // the knob updates it. The expected text comes from the shared formatters, which leaves the
  // order, percentage before decibels, and the newline between them to be tested.
  knob->GetBubble()->SetValue(2.5);
  EXPECT_EQ(knob->GetBubble()->GetText(),
            sharedPercent5VFormatter.Format(2.5) + "\n" + sharedDecibelsLin5VFormatter.Format(2.5));
  // A double click goes back to the square-law knob's default.
  auto fm = Make<SketchControlKnob>("1x-knob-dark-grey", "inFMAmount");
  fm->SetupControl(&svf);
  fm->SetValue(7.0, true);
  EXPECT_EQ(*svf.GetCVInputValue("inFMAmount"), 7.0f);
  // The reset must reach the module and not only the knob's look, hence the check on the module's
  // value rather than the knob's.
  fm->ResetToDefault();
  EXPECT_EQ(*svf.GetCVInputValue("inFMAmount"), 0.0f);
}

TEST_F(SketchBindingTest, ADefaultOutsideTheFinalRangeIsIgnoredOneAtItsEdgeIsSet) {
  Quorvane::VarInputDesc* swing = clock.GetCVInputDesc("inSwing");  // -5 to 5, default 0
  ASSERT_NE(swing, nullptr);
  // Both ends of the range and one value beyond each: 5 and -5 must be accepted, 5.5 and -6
  // dropped.
  for (const float declared : {5.0f, -5.0f, 5.5f, -6.0f}) {
    SCOPED_TRACE(declared);
    // The description is changed through its pointer before the knob is bound, because
    // SetupControl takes the default from it.
    swing->defaultValue = declared;
    auto knob = Make<SketchControlKnob>("2x-knob-vintage", "inSwing");
    knob->SetupControl(&clock);
    EXPECT_EQ(knob->HasDefault(), declared >= -5.0f && declared <= 5.0f);
  }
}

// The kind of input decides first and the entry's values count only after that. A button input
// stays momentary even with {1, 2, 3}, an on-off switch turns the same list into {0, 10}, and a
// three-way switch gives {0, 1, 2}. Plain and knob inputs use the list as given, and with an empty
// list they become momentary.
TEST_F(SketchBindingTest, ButtonsAreMomentaryOnButtonInputsAndSwitchesOnSwitchInputs) {
  struct Case {
    const char* name;
    Quorvane::Module* module;
    std::string link;
    std::vector<float> values;  // the entry's "values"
    float* expectLinked;
    std::vector<float> expectValues;  // empty: momentary
    std::string message;
  };
  const std::vector<Case> cases = {
      {"button input",
       &pulse,
       "inManualTrig",
       {1, 2, 3},
       pulse.GetCVInputValue("inManualTrig"),
       {},
       ""},
      {"on-off switch", &pulse, "inX100", {1, 2, 3}, pulse.GetCVInputValue("inX100"), {0, 10}, ""},
      {"three-way switch", &vca, "inMode", {}, vca.GetCVInputValue("inMode"), {0, 1, 2}, ""},
      {"plain input with values",
       &clock,
       "inMasterPlay",
       {0, 5, 10},
       clock.GetCVInputValue("inMasterPlay"),
       {0, 5, 10},
       ""},
      {"plain input without values", &pulse, "inTrig", {}, pulse.GetCVInputValue("inTrig"), {}, ""},
      {"knob input with values", &vca, "inBias", {3, 4}, vca.GetCVInputValue("inBias"), {3, 4}, ""},
      {"no such input",
       &pulse,
       "outTrigLed",
       {},
       nullptr,
       {},
       "SketchMomentaryButton::SetupControl: could not find 'outTrigLed' in module\n"},
      {"no module",
       nullptr,
       "inX100",
       {},
       nullptr,
       {},
       "SketchMomentaryButton::SetupControl: called with NULL userData\n"},
      {"no link", &pulse, "", {1, 2}, nullptr, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto button = Make<SketchMomentaryButton>("play-button-green-small", c.link);
    // Must be set before SetupControl, which turns these values into the button's positions. The
    // qualified name selects the member of the SketchControl base.
    button->SketchControl::values = c.values;
    CaptureStderr();
    button->SetupControl(c.module);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(button->GetLinkedValue(), c.expectLinked);
    EXPECT_EQ(button->GetValues(), c.expectValues);
  }
}

TEST_F(SketchBindingTest, ASwitchStepsItsInputOneUndoStepPerPressAndAMomentaryButtonRecordsNone) {
  float* x100 = pulse.GetCVInputValue("inX100");
  // Declared before the buttons that receive it, so it is destroyed after them.
  testing::FloatUndoManager manager(x100);
  auto button = Make<SketchMomentaryButton>("push-button-green", "inX100", 0, false, &manager);
  button->SketchControl::values = {1, 2, 3};  // a switch input ignores them
  button->SetupControl(&pulse);
  ASSERT_EQ(*x100, 0.0f);
  // Calls the click handler directly, without a press or release, so each call is exactly one
  // step: 0 to 10, then past the last position back to 0.
  button->clicked();
  EXPECT_EQ(*x100, 10.0f);
  button->clicked();
  EXPECT_EQ(*x100, 0.0f);
  EXPECT_EQ(manager.GetUndoItemList(), (std::vector<std::string>{"Button Push", "Button Push"}));
  manager.Undo();
  EXPECT_EQ(*x100, 10.0f);
  manager.Undo();
  EXPECT_EQ(*x100, 0.0f);
  // The list must be empty here, or the last check of this test could not show that the momentary
  // button added nothing.
  EXPECT_FALSE(manager.HasUndoItems());

  float* trig = pulse.GetCVInputValue("inManualTrig");
  auto momentary =
      Make<SketchMomentaryButton>("push-button-orange", "inManualTrig", 0, false, &manager);
  momentary->SetupControl(&pulse);
  momentary->setState(juce::Button::buttonDown);
  EXPECT_EQ(*trig, 10.0f);
  momentary->setState(juce::Button::buttonNormal);
  // The value falls back to 0 on the second tick after the release, not at the release itself.
  for (int tick = 0; tick < 2; ++tick) momentary->Tick();
  EXPECT_EQ(*trig, 0.0f);
  EXPECT_FALSE(manager.HasUndoItems());
}

TEST_F(SketchBindingTest, TheInvisibleButtonPaintsWithTheLastValueItSawOnTheTick) {
  float* play = clock.GetCVInputValue("inPlay");
  // Stored before binding, so that GetLastValue can show that SetupControl already picks the value
  // up without a tick.
  Quorvane::StoreSharedValue(play, 10.0f);
  auto button = Make<SketchInvisibleMomentaryButton>("push-button-invisible", "inPlay");
  button->setSize(20, 20);
  // Without paint function it draws nothing.
  EXPECT_EQ(quorvane::guitest::CountPixels(testing::Render(*button), {0, 0, 20, 20}, 0), 400);
  std::vector<float> painted;
  button->paintFunction = [&](SketchInvisibleMomentaryButton* b, juce::Graphics& g, bool, bool,
                              float lastValue) {
    EXPECT_EQ(b, button.get());
    painted.push_back(lastValue);
    g.fillAll(juce::Colours::white);
  };
  button->SetupControl(&clock);
  EXPECT_EQ(button->GetLastValue(), 10.0f);
  EXPECT_EQ(button->GetValues(), (std::vector<float>{0, 10}));
  testing::RepaintRecorder& recorder = testing::RepaintRecorder::Attach(*button);
  // Uses up the repaints requested so far, so that the next result depends on the following Tick
  // alone.
  recorder.PaintPending();
  button->Tick();
  EXPECT_FALSE(recorder.PaintPending()) << "a steady value costs no repaint";
  Quorvane::StoreSharedValue(play, 0.0f);
  button->Tick();
  EXPECT_TRUE(recorder.PaintPending());
  EXPECT_EQ(button->GetLastValue(), 0.0f);
  // Stops the test if nothing was painted, since back() on an empty vector is undefined.
  ASSERT_FALSE(painted.empty());
  EXPECT_EQ(painted.back(), 0.0f);

  CaptureStderr();
  auto lost = Make<SketchInvisibleMomentaryButton>("push-button-invisible", "inNothing");
  lost->SetupControl(&clock);
  lost->SetupControl(nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            "SketchInvisibleMomentaryButton::SetupControl: could not find 'inNothing' in module\n"
            "SketchInvisibleMomentaryButton::SetupControl: called with NULL userData\n");
}

TEST_F(SketchBindingTest, LedsAndMetersFollowLedOutputs) {
  float* clip = pulse.GetLedOutputValue("outClipLed");
  // The address is written through further down, so a null pointer has to end the test here.
  ASSERT_NE(clip, nullptr);
  auto led = Make<SketchLed>("led-red", "outClipLed");
  auto meter = Make<SketchMiniLevel>("mini-level-red-positive", "outClipLed");
  led->SetupControl(&pulse);
  meter->SetupControl(&pulse);
  EXPECT_EQ(led->GetLinkedValue(), clip);
  EXPECT_EQ(meter->GetLinkedValue(), clip);
  *clip = 7.0f;
  // The controls read the linked value on their tick, so both need one before they report 7.
  led->Tick();
  meter->Tick();
  EXPECT_EQ(led->GetLastValue(), 7.0f);
  EXPECT_EQ(meter->GetLastValue(), 7.0f);

  CaptureStderr();
  // A CV input and an ordinary output are no LED outputs and print a message for each control; the
  // empty link prints nothing. That makes four lines from three links, followed by two for the
  // null module.
  for (const std::string link : {"inX100", "outLP", ""}) {
    Make<SketchLed>("led-green", link)->SetupControl(&pulse);
    Make<SketchMiniLevel>("mini-level-green-bipolar", link)->SetupControl(&pulse);
  }
  Make<SketchLed>("led-2d", "outTrigLed")->SetupControl(nullptr);
  Make<SketchMiniLevel>("mini-level-orange-negative", "outTrigLed")->SetupControl(nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            "SketchLed::SetupControl: could not find 'inX100' in module\n"
            "SketchMiniLevel::SetupControl: could not find 'inX100' in module\n"
            "SketchLed::SetupControl: could not find 'outLP' in module\n"
            "SketchMiniLevel::SetupControl: could not find 'outLP' in module\n"
            "SketchLed::SetupControl: called with NULL userData\n"
            "SketchMiniLevel::SetupControl: called with NULL userData\n");
}

TEST_F(SketchBindingTest, TextDisplaysShowCVOutputsAndInputsInPercentGFormUntilAFormatterIsSet) {
  float* tempo = clock.GetCVOutputValue("outTempo");
  ASSERT_NE(tempo, nullptr);
  auto display = Make<SketchTextDisplayRight>("text-display-right", "outTempo");
  display->SetupControl(&clock);
  EXPECT_EQ(display->GetLinkedValue(), tempo);
  EXPECT_EQ(display->getText().toStdString(), "") << "nothing shown before the first tick";
  struct Step {
    float value;
    const char* text;
  };
  // "%g" keeps six significant digits and turns to exponent form when the exponent is below -4 or
  // at least 6. So 100000, exponent 5, stays plain, 1234567 is rounded to 1.23457e+06, and
  // -0.000012, exponent -5, becomes -1.2e-05.
  for (const Step s :
       {Step{1.0f, "1"}, Step{1.5f, "1.5"}, Step{0.1f, "0.1"}, Step{1234567.0f, "1.23457e+06"},
        Step{-0.000012f, "-1.2e-05"}, Step{100000.0f, "100000"}}) {
    *tempo = s.value;
    display->Tick();
    EXPECT_EQ(display->getText().toStdString(), s.text);
  }
  // Setting a formatter rewrites the text at once from the last value, 100000 from the final step;
  // no tick is needed.
  display->SetFormatter(&sharedBPMFormatter);
  EXPECT_EQ(display->getText().toStdString(), sharedBPMFormatter.Format(100000.0f));
  *tempo = 2.0f;
  display->Tick();
  EXPECT_EQ(display->getText().toStdString(), sharedBPMFormatter.Format(2.0f));

  // A CV input of that name comes first: the user value.
  auto swing = Make<SketchTextDisplayLeft>("text-display-left", "inSwing");
  swing->SetupControl(&clock);
  EXPECT_EQ(swing->GetLinkedValue(), clock.GetCVInputValue("inSwing"));
  Quorvane::StoreSharedValue(clock.GetCVInputValue("inSwing"), -2.25f);
  swing->Tick();
  EXPECT_EQ(swing->getText().toStdString(), "-2.25");

  // A link that names nothing shows nothing, silently; no module prints.
  CaptureStderr();
  auto nothing = Make<SketchTextDisplay>("text-display-center", "outNothing");
  nothing->SetupControl(&clock);
  nothing->Tick();
  // Without a linked value even a new formatter must leave the text empty rather than format a 0.
  nothing->SetFormatter(&sharedVoltsFormatter);
  EXPECT_EQ(nothing->getText().toStdString(), "");
  nothing->SetupControl(nullptr);
  // The capture also spans the binding to "outNothing", so finding this single line proves that
  // binding silent.
  EXPECT_EQ(GetCapturedStderr(), "SketchTextDisplay::SetupControl: called with NULL userData\n");
}

}  // namespace
}  // namespace QuorvaneGUI
