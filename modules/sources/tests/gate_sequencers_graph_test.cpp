// The two sequencer types as the registry creates them, run in a graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"
#include "modules/sources/clocks.h"
#include "modules/sources/gate_sequencers.h"

namespace QuorvaneModules {
namespace {

using Quorvane::Module;
using Quorvane::ModuleFactory;
using Quorvane::SynthState;
using Quorvane::VarInputDesc;

// The function-local static runs its initialiser once per process, so the three registrations
// happen a single time although SetUp calls this before every test.
void RegisterTypesOnce() {
  static const bool registered = [] {
    RegisterGateSequencer8Type();
    RegisterGateCVSequencer8Type();
    RegisterClockType();
    return true;
  }();
  (void)registered;
}

class SequencerGraph : public testing::Test {
 protected:
  void SetUp() override { RegisterTypesOnce(); }

  Module* Create(const std::string& typeId) { return harness.Create(typeId); }
  void RunBlock() { harness.RunBlock(); }

  // Declared before state, because members are initialised in declaration order and state reads
  // harness.state.
  test_support::GraphHarness harness;
  SynthState* state = harness.state;
};

TEST_F(SequencerGraph, DeclaredPorts) {
  Module* gates = Create("GateSequencer8");
  Module* cv = Create("GateCVSequencer8");
  for (Module* seq : {gates, cv}) {
    const VarInputDesc* length = seq->GetCVInputDesc("inSequenceLength");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->kind, VarInputDesc::kKnob);
    EXPECT_EQ(length->minimum, 0.0f);
    EXPECT_EQ(length->maximum, 10.0f);
    EXPECT_EQ(length->userValue, 10.0f);
    EXPECT_EQ(length->displayName, "Length");
    EXPECT_EQ(seq->GetCVInputDesc("inManualClock")->kind, VarInputDesc::kButton);
    EXPECT_EQ(seq->GetCVInputDesc("inManualReset")->displayName, "MReset");
    EXPECT_EQ(seq->GetCVInputDesc("inClock")->kind, VarInputDesc::kPlain);
    EXPECT_TRUE(seq->HasCVOutput("outLongGate"));
    EXPECT_TRUE(seq->HasCVOutput("outShortGate"));
    EXPECT_TRUE(seq->HasLedOutput("outStepRunLed8"));
    // Looping and the end of sequence stay hidden.
    EXPECT_FALSE(seq->HasCVInput("inLooping"));
    EXPECT_FALSE(seq->HasCVOutput("outEndOfSequence"));
    EXPECT_FALSE(seq->HasLedOutput("outLoopingLed"));
  }
  const VarInputDesc* step = gates->GetCVInputDesc("inStep8");
  ASSERT_NE(step, nullptr);
  // A step is a switch, off at 0 V or on at 10 V, and it starts off.
  EXPECT_EQ(step->allowedValues, (std::vector<float>{0.0f, 10.0f}));
  EXPECT_EQ(step->userValue, 0.0f);
  EXPECT_EQ(step->displayName, "Step");
  EXPECT_TRUE(gates->HasCVOutput("outStepClock1"));
  EXPECT_TRUE(gates->HasLedOutput("outStepProgramLed1"));
  EXPECT_EQ(gates->GetCVInputDesc("inSwapStep")->displayName, "Swap");

  const VarInputDesc* start = cv->GetCVInputDesc("inCVRangeStart");
  ASSERT_NE(start, nullptr);
  // Default and initial value differ here: the knob starts at -5 V, not at its default of 0 V.
  // With the width at 10 V and a step knob at 5 V this gives -5 + 10 * 5 / 10 = 0 V.
  EXPECT_TRUE(start->hasDefault);
  EXPECT_EQ(start->defaultValue, 0.0f);
  EXPECT_EQ(start->userValue, -5.0f);
  EXPECT_EQ(start->minimum, -5.0f);
  EXPECT_EQ(cv->GetCVInputDesc("inCVRangeWidth")->userValue, 10.0f);
  const VarInputDesc* stepCV = cv->GetCVInputDesc("inStepCV1");
  ASSERT_NE(stepCV, nullptr);
  EXPECT_EQ(stepCV->userValue, 5.0f);
  EXPECT_EQ(stepCV->maximum, 10.0f);
  EXPECT_EQ(cv->GetCVInputDesc("inQuantize")->allowedValues, (std::vector<float>{0.0f, 10.0f}));
  EXPECT_TRUE(cv->HasCVOutput("outCV"));
  EXPECT_TRUE(cv->HasLedOutput("outStepRecordedLed1"));
  EXPECT_TRUE(cv->HasLedOutput("outQuantizeLed"));
  // The DSP behind this type also computes step clocks, but the module does not offer them as
  // ports.
  EXPECT_FALSE(cv->HasCVOutput("outStepClock1"));
  EXPECT_FALSE(cv->HasLedOutput("outStepProgramLed1"));
  EXPECT_FALSE(cv->HasCVInput("inSwapStep"));
}

// A running Clock resets the sequencer with its start pulse and advances it
// with every clock pulse.
TEST_F(SequencerGraph, ClockModuleDrivesTheSequencer) {
  Module* clock = Create("Clock");
  Module* seq = Create("GateSequencer8");
  Quorvane::StoreSharedValue(clock->GetCVInputValue("inTempo"), 3.0f);  // 480 BPM
  Quorvane::StoreSharedValue(clock->GetCVInputValue("inDiv"), 6.0f);  // 1/32: 64 pulses per second
  Quorvane::StoreSharedValue(clock->GetCVInputValue("inPlay"), 10.0f);
  Quorvane::StoreSharedValue(seq->GetCVInputValue("inSequenceLength"), 3.75f);  // four steps
  Quorvane::StoreSharedValue(seq->GetCVInputValue("inStep1"), 10.0f);
  Quorvane::StoreSharedValue(seq->GetCVInputValue("inStep3"), 10.0f);
  state->Connect(clock, "outClock", seq, "inClock", 0);
  state->Connect(clock, "outReset", seq, "inReset", 0);

  std::vector<float> gateAtPulses;
  float previousClock = 0.0f;
  // The limit of 2000 blocks ends the loop even if the clock never runs; the list then stays short
  // and the comparison below fails.
  for (int b = 0; b < 2000 && gateAtPulses.size() < 10; ++b) {
    RunBlock();
    const float clockNow = *clock->GetCVOutputValue("outClock");
    // A pulse counts at its rising edge through 2 V. The gate is read in that same block, so the
    // sequencer must already have advanced on this clock: one block of delay would record the
    // previous step and start the list with 0.
    if (previousClock < 2.0f && clockNow >= 2.0f) {
      gateAtPulses.push_back(*seq->GetCVOutputValue("outLongGate"));
      // At the edge the clock is high, so both gates agree; they part when the clock falls within
      // a step that is on.
      EXPECT_EQ(*seq->GetCVOutputValue("outShortGate"), gateAtPulses.back());
    }
    previousClock = clockNow;
  }
  // Steps 1 and 3 are on, and ten pulses make two and a half rounds of four steps. If all eight
  // steps played, pulses 5 to 8 would give 0.
  EXPECT_EQ(gateAtPulses, (std::vector<float>{10, 0, 10, 0, 10, 0, 10, 0, 10, 0}));
  // The tenth pulse lands on step 2, since 10 = 2 * 4 + 2.
  EXPECT_EQ(*seq->GetLedOutputValue("outStepRunLed2"), 10.0f);
}

}  // namespace
}  // namespace QuorvaneModules
