// Host automation end to end with the real engine: the engine is handed the
// synth-side controller, makes its own GUI-side one over the same storage,
// and a linked module knob that the user turns reaches the fake host as an
// automate call; a value the host sets reaches the module through the
// synth side's parameter sync.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/automation_handler.h"
#include "document/document.h"
#include "engine/facade/synth.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/parameter_storage.h"
#include "plugin/tests/support/fake_vst_host.h"

namespace {

using Quorvane::AutomationHandler;
using Quorvane::Synth;

struct LinkCase {
  uint64_t index;
  const char* type;
  const char* input;
};

const LinkCase kLinks[] = {
    {0, "Macros4Small", "inValue1"},
    {1, "Macros4Small", "inValue2"},
    {2, "Macros4Small", "inValue3"},
    {3, "Macros4Small", "inValue4"},
    {4, "StereoAudioOut", "inGain"},
    {5, "StereoAudioOut", "inEffectAmount1"},
    {6, "StereoAudioOut", "inEffectAmount2"},
    {9, "MasterClock", "inTempo"},
    {10, "MasterClock", "inPlay"},
    {11, "MasterClock", "inSwing"},
    {12, "MasterClock", "inDiv"},
};

// The plug-in's parameter side around a real engine, wired as the plug-in
// does it: the storage sized to the engine's count, the synth-side
// controller handed to the engine (request 11) before the engine starts.
class EngineAutomationTest : public testing::Test {
 protected:
  EngineAutomationTest() {
    storage.SetParameterCount(static_cast<uint64_t>(synth.GetHostParameterCount()));
    for (const LinkCase& link : kLinks) {
      storage.SetParameterInfo(link.index, link.input, 0.0f, 1.0f, 0.5f, false, true, nullptr, 1.0f,
                               {});
    }
    synthSide = std::make_unique<ZyqMultiParameterController>(storage, false);
    EXPECT_EQ(
        synth.DoSpecialRequest(Synth::kRequestSetParameterController, synthSide.get(), nullptr), 1);
    EXPECT_TRUE(synth.Init(44100.0f));
    host.Clear();
  }

  struct Knob {
    float* value;
    const Quorvane::VarInputDesc* description;
  };

  Knob KnobOf(const LinkCase& link) {
    Quorvane::RackPanel* panel = synth.GetRunningDocument()->FindModuleByType(link.type);
    EXPECT_NE(panel, nullptr);
    Quorvane::Module* module = panel->GetModule();
    return {module->GetCVInputValue(link.input), module->GetCVInputDesc(link.input)};
  }

  // What a linked knob's panel does when the user turns it.
  void TurnKnob(const LinkCase& link, float value) {
    const Knob knob = KnobOf(link);
    *knob.value = value;
    AutomationHandler& automation = synth.GetRunningDocument()->GetAutomationHandler();
    ASSERT_EQ(automation.GetIndexForValue(knob.value), static_cast<int64_t>(link.index));
    AutomationHandler::Delegate* delegate = automation.GetDelegate();
    ASSERT_NE(delegate, nullptr);
    delegate->BeginParameterChange(link.index);
    delegate->SetParameter(link.index,
                           AutomationHandler::ValueToNormalized(*knob.value, knob.description));
    delegate->EndParameterChange(link.index);
  }

  // The synth controller's parameter sync: host values into the engine.
  void SyncIntoEngine() {
    for (uint64_t index = 0; index < storage.GetParameterCount(); ++index) {
      const float value = synthSide->GetParameter(index);
      if (value != engineValues[index]) {
        engineValues[index] = value;
        synth.SetParameter(index, value);
      }
    }
  }

  FakeVstHost host;
  MultiParameterStorageVST storage{&host};
  Synth synth;
  std::unique_ptr<ZyqMultiParameterController> synthSide;
  std::vector<float> engineValues = std::vector<float>(Synth::kParameterCount, -1.0f);
};

TEST_F(EngineAutomationTest, TheEngineMakesItsOwnGuiSideControllerOverTheStorage) {
  auto* engineSide = dynamic_cast<ZyqMultiParameterController*>(synth.GetParameterController());
  ASSERT_NE(engineSide, nullptr);
  EXPECT_NE(engineSide, synthSide.get());
  EXPECT_TRUE(engineSide->IsGuiSide());
  EXPECT_EQ(&engineSide->GetStorage(), &storage);
}

TEST_F(EngineAutomationTest, ATurnedKnobReachesTheHostAsAutomation) {
  for (const LinkCase& link : kLinks) {
    const Knob knob = KnobOf(link);
    ASSERT_NE(knob.value, nullptr) << link.input;
    // A value inside the knob's range that differs from its current one.
    const float target = AutomationHandler::NormalizedToValue(
        *knob.value == AutomationHandler::NormalizedToValue(0.6f, knob.description) ? 0.3f : 0.6f,
        knob.description);
    const float expected = AutomationHandler::ValueToNormalized(target, knob.description);
    host.Clear();
    TurnKnob(link, target);

    ASSERT_EQ(host.calls.size(), 3u) << link.input;
    EXPECT_EQ(host.calls[0].opcode, kVstHostBeginEdit);
    EXPECT_EQ(host.calls[1].opcode, kVstHostAutomate);
    EXPECT_EQ(host.calls[1].index, static_cast<int32_t>(link.index));
    EXPECT_EQ(host.calls[1].opt, expected) << link.input;
    EXPECT_EQ(host.calls[2].opcode, kVstHostEndEdit);
    EXPECT_EQ(storage.GetValue(link.index), expected);
  }
}

TEST_F(EngineAutomationTest, AHostValueReachesTheModule) {
  SyncIntoEngine();
  for (const LinkCase& link : kLinks) {
    const Knob knob = KnobOf(link);
    for (const float normalized : {0.8f, 0.1f}) {
      storage.SetValue(link.index, normalized);  // the host's setParameter
      SyncIntoEngine();
      EXPECT_EQ(*knob.value, AutomationHandler::NormalizedToValue(normalized, knob.description))
          << link.input << " " << normalized;
    }
  }
  // The engine's own controller never echoes host automation back.
  EXPECT_TRUE(host.CallsOf(kVstHostAutomate).empty());
}

TEST_F(EngineAutomationTest, EditsDuringAGuardAndUnlinkedKnobsSendNothing) {
  {
    ParameterAutomationGuard guard(synth.GetParameterController());
    TurnKnob(kLinks[0], AutomationHandler::NormalizedToValue(0.9f, KnobOf(kLinks[0]).description));
  }
  EXPECT_TRUE(host.calls.empty());
  EXPECT_NEAR(storage.GetValue(0), 0.9f, 1e-6f);

  // Index 7 has no link: the engine keeps the host's value for it.
  storage.SetValue(7, 0.25f);
  SyncIntoEngine();
  EXPECT_EQ(synth.GetParameter(7), 0.25f);
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
