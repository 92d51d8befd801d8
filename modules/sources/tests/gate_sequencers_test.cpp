#include "modules/sources/gate_sequencers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace QuorvaneModules {
namespace {

constexpr float kRate = 44100.0f;
constexpr std::uint64_t kBlock = 22;

TEST(SequenceStepCount, LengthKnobMapsToOneToEightSteps) {
  struct Case {
    float length;
    int steps;
  };
  const Case cases[] = {
      {0.0f, 1},  {1.24f, 1}, {1.25f, 2}, {5.0f, 5},  {8.74f, 7},
      {8.75f, 8}, {10.0f, 8}, {-3.0f, 1}, {50.0f, 8}, {std::numeric_limits<float>::quiet_NaN(), 1}};
  for (const Case& c : cases) EXPECT_EQ(SequenceStepCount(c.length), c.steps) << c.length;
}

// Drives a sequencer DSP block by block through its port values.
template <class Imp>
struct Rig {
  Imp seq{kRate};

  void Block(float clock = 0.0f, float reset = 0.0f) {
    seq.inClock.value = clock;
    seq.inReset.value = reset;
    seq.Process(kBlock);
  }
  // One clock pulse: a high block, then a low one.
  void Pulse() {
    Block(10.0f);
    Block(0.0f);
  }
  // The step that each of count pulses plays.
  std::vector<int> StepsOfPulses(int count) {
    std::vector<int> steps;
    for (int i = 0; i < count; ++i) {
      Block(10.0f);
      steps.push_back(seq.CurrentStep());
      Block(0.0f);
    }
    return steps;
  }
};

TEST(GateSequencer8, LengthSetsTheNumberOfSteps) {
  Rig<GateSequencer8Imp> rig;
  rig.seq.inSequenceLength.value = 2.5f;  // three steps
  rig.Block();
  EXPECT_EQ(rig.seq.CurrentStep(), -1) << "no step before the first clock";
  EXPECT_EQ(rig.StepsOfPulses(7), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));

  rig.seq.inSequenceLength.value = 0.0f;
  EXPECT_EQ(rig.StepsOfPulses(3), (std::vector<int>{0, 0, 0}));
  rig.seq.inSequenceLength.value = 10.0f;
  EXPECT_EQ(rig.StepsOfPulses(8), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
}

TEST(GateSequencer8, LongGateFollowsTheProgrammedSteps) {
  Rig<GateSequencer8Imp> rig;
  rig.seq.inSequenceLength.value = 3.75f;  // four steps
  rig.seq.inStep[0].value = 10.0f;
  rig.seq.inStep[2].value = 10.0f;
  std::vector<float> gates;
  for (int i = 0; i < 8; ++i) {
    rig.Block(10.0f);
    gates.push_back(rig.seq.outLongGate.value);
    rig.Block(0.0f);
    EXPECT_EQ(rig.seq.outLongGate.value, gates.back()) << "the gate lasts the whole step";
  }
  EXPECT_EQ(gates, (std::vector<float>{10, 0, 10, 0, 10, 0, 10, 0}));
}

TEST(GateSequencer8, ResetAndClockInOneBlockPlayStepOne) {
  Rig<GateSequencer8Imp> rig;
  rig.Pulse();
  rig.Pulse();
  rig.Pulse();
  ASSERT_EQ(rig.seq.CurrentStep(), 2);
  rig.Block(10.0f, 10.0f);
  EXPECT_EQ(rig.seq.CurrentStep(), 0);
  rig.Block(0.0f, 0.0f);

  // A reset alone leaves no step playing; the next clock plays step 1.
  rig.Pulse();
  rig.Block(0.0f, 10.0f);
  EXPECT_EQ(rig.seq.CurrentStep(), -1);
  EXPECT_EQ(rig.seq.outLongGate.value, 0.0f);
  rig.Block(10.0f, 0.0f);
  EXPECT_EQ(rig.seq.CurrentStep(), 0);

  // The panel's reset button does the same.
  rig.Block(0.0f);
  rig.seq.inManualReset.value = 10.0f;
  rig.Block(10.0f);
  EXPECT_EQ(rig.seq.CurrentStep(), 0);
}

TEST(GateSequencer8, SwapFlipsThePlayingGateOnlyInTheAdvancingBlock) {
  Rig<GateSequencer8Imp> rig;
  rig.seq.inSequenceLength.value = 1.25f;  // two steps
  rig.seq.inStep[0].value = 10.0f;
  rig.Block();
  ASSERT_EQ(rig.seq.outStepProgramLed[0].value, 10.0f);

  // Swap with the clock that reaches step 1: its gate flips at once.
  rig.seq.inSwapStep.value = 10.0f;
  rig.Block(10.0f);
  EXPECT_EQ(rig.seq.CurrentStep(), 0);
  EXPECT_EQ(rig.seq.outLongGate.value, 0.0f);
  rig.Block(0.0f);
  EXPECT_LT(rig.seq.outStepProgramLed[0].value, 10.0f) << "programming shown flipped";

  // Step 2 (off) is swapped later in the step: it keeps playing off, and its
  // program LED lights.
  rig.seq.inSwapStep.value = 0.0f;
  rig.Block(10.0f);
  rig.Block(0.0f);
  ASSERT_EQ(rig.seq.CurrentStep(), 1);
  rig.seq.inSwapStep.value = 10.0f;
  rig.Block(0.0f);
  EXPECT_EQ(rig.seq.outLongGate.value, 0.0f);
  EXPECT_EQ(rig.seq.outStepProgramLed[1].value, 10.0f);
  rig.seq.inSwapStep.value = 0.0f;

  // Next time round both steps play flipped.
  rig.Block(10.0f);
  EXPECT_EQ(rig.seq.outLongGate.value, 0.0f) << "step 1 swapped off";
  rig.Block(0.0f);
  rig.Block(10.0f);
  EXPECT_EQ(rig.seq.outLongGate.value, 10.0f) << "step 2 swapped on";

  // A reset clears the swaps.
  rig.Block(0.0f, 10.0f);
  rig.Block(10.0f, 0.0f);
  EXPECT_EQ(rig.seq.outLongGate.value, 10.0f);
}

TEST(GateSequencer8, ShortGateAndStepClockFollowTheClock) {
  Rig<GateSequencer8Imp> rig;
  rig.seq.inStep[0].value = 10.0f;  // step 2 stays off
  for (int b = 0; b < 4; ++b) {
    rig.Block(10.0f);
    EXPECT_EQ(rig.seq.outShortGate.value, 10.0f) << b;
    EXPECT_EQ(rig.seq.outStepClock[0].value, 10.0f) << b;
    EXPECT_EQ(rig.seq.outStepClock[1].value, 0.0f) << b;
    EXPECT_EQ(rig.seq.CurrentStep(), 0) << "a held clock advances once";
  }
  rig.Block(0.0f);
  EXPECT_EQ(rig.seq.outShortGate.value, 0.0f);
  EXPECT_EQ(rig.seq.outStepClock[0].value, 0.0f);
  EXPECT_EQ(rig.seq.outLongGate.value, 10.0f);

  // The manual clock counts as a clock too; on an off step only the step
  // clock fires.
  rig.seq.inManualClock.value = 10.0f;
  rig.Block(0.0f);
  EXPECT_EQ(rig.seq.CurrentStep(), 1);
  EXPECT_EQ(rig.seq.outShortGate.value, 0.0f);
  EXPECT_EQ(rig.seq.outStepClock[1].value, 10.0f);
  EXPECT_EQ(rig.seq.outStepRunLed[1].value, 10.0f);
  EXPECT_LT(rig.seq.outStepRunLed[0].value, 10.0f);
}

TEST(GateSequencer8, WithoutLoopingTheSequenceStopsAtItsEnd) {
  Rig<GateSequencer8Imp> rig;
  rig.seq.inLooping.value = 0.0f;
  rig.seq.inSequenceLength.value = 1.25f;
  rig.seq.inStep[1].value = 10.0f;
  EXPECT_EQ(rig.StepsOfPulses(4), (std::vector<int>{0, 1, -1, 0}));
  EXPECT_EQ(rig.seq.outEndOfSequence.value, 0.0f);
}

// "CV Start" -5, "CV Width" 10 and knobs at 5 give 0 V; the knob travel spans
// the range; "Pitch" adds; "Quantize" rounds to semitones, halves upward.
TEST(GateCVSequencer8, CVRangePitchAndQuantise) {
  struct Case {
    float knob, start, width, pitch, quantize, expected;
  };
  const Case cases[] = {
      {5.0f, -5.0f, 10.0f, 0.0f, 0.0f, 0.0f},
      {0.0f, -5.0f, 10.0f, 0.0f, 0.0f, -5.0f},
      {10.0f, -5.0f, 10.0f, 0.0f, 0.0f, 5.0f},
      {10.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f},
      {5.0f, 1.0f, 2.0f, 0.5f, 0.0f, 2.5f},
      {5.1f, -5.0f, 10.0f, 0.0f, 0.0f, 0.1f},
      {5.1f, -5.0f, 10.0f, 0.0f, 10.0f, 1.0f * 0.083333336f},
      {5.125f, -5.0f, 10.0f, 0.0f, 10.0f, 2.0f * 0.083333336f},
      {4.875f, -5.0f, 10.0f, 0.0f, 10.0f, -1.0f * 0.083333336f},
      {4.9f, -5.0f, 10.0f, 0.0f, 10.0f, -1.0f * 0.083333336f},
      {5.0f, -5.0f, 10.0f, 1.04f, 10.0f, 12.0f * 0.083333336f},
  };
  for (const Case& c : cases) {
    Rig<GateCVSequencer8Imp> rig;
    rig.seq.inStepCV[0].value = c.knob;
    rig.seq.inCVRangeStart.value = c.start;
    rig.seq.inCVRangeWidth.value = c.width;
    rig.seq.inPitch.value = c.pitch;
    rig.seq.inQuantize.value = c.quantize;
    rig.Block(10.0f);
    EXPECT_NEAR(rig.seq.outCV.value, c.expected, 1e-5f) << c.knob << " " << c.pitch;
    EXPECT_EQ(rig.seq.outQuantizeLed.value, c.quantize >= 2.0f ? 10.0f : 0.0f);
  }
}

TEST(GateCVSequencer8, StepsPlayTheirGateAndKnob) {
  Rig<GateCVSequencer8Imp> rig;
  rig.seq.inSequenceLength.value = 1.25f;
  rig.seq.inStepCV[0].value = 7.0f;
  rig.seq.inStepCV[1].value = 3.0f;
  rig.seq.inStepGate[1].value = 10.0f;
  rig.Block();
  EXPECT_EQ(rig.seq.outCV.value, 0.0f) << "the held CV starts at 5 (0 V)";
  rig.Block(10.0f);
  EXPECT_FLOAT_EQ(rig.seq.outCV.value, 2.0f);
  EXPECT_EQ(rig.seq.outLongGate.value, 0.0f);
  EXPECT_EQ(rig.seq.outStepGateLed[1].value, 10.0f);
  rig.Block(0.0f);
  rig.Block(10.0f);
  EXPECT_FLOAT_EQ(rig.seq.outCV.value, -2.0f);
  EXPECT_EQ(rig.seq.outLongGate.value, 10.0f);
  EXPECT_EQ(rig.seq.outShortGate.value, 10.0f);
  EXPECT_EQ(rig.seq.outStepClock[1].value, 10.0f);
}

TEST(GateCVSequencer8, RecordingSoundsAtOnceAndIsErasedByReset) {
  Rig<GateCVSequencer8Imp> rig;
  rig.seq.inQuantize.value = 10.0f;
  rig.seq.inPitch.value = 1.0f;
  rig.seq.inStepCV[0].value = 8.0f;
  rig.Block(10.0f);
  rig.Block(0.0f);
  ASSERT_FLOAT_EQ(rig.seq.outCV.value, 4.0f);

  // A record trigger in the middle of step 1: the recorded voltage sounds at
  // once, without range, pitch or quantisation.
  rig.seq.inRecCV.value = 0.123f;
  rig.seq.inRecTrig.value = 10.0f;
  rig.Block(0.0f);
  EXPECT_EQ(rig.seq.outCV.value, 0.123f);
  EXPECT_EQ(rig.seq.outStepRecordedLed[0].value, 10.0f);
  rig.seq.inRecTrig.value = 0.0f;
  rig.seq.inRecCV.value = 3.0f;
  rig.Block(0.0f);
  EXPECT_EQ(rig.seq.outCV.value, 0.123f) << "only the trigger's edge records";

  // Recording with the clock that reaches step 2.
  rig.seq.inRecCV.value = -1.5f;
  rig.seq.inRecTrig.value = 10.0f;
  rig.Block(10.0f);
  EXPECT_EQ(rig.seq.CurrentStep(), 1);
  EXPECT_EQ(rig.seq.outCV.value, -1.5f);
  rig.seq.inRecTrig.value = 0.0f;
  rig.Block(0.0f);

  // Round again: both steps replay their recordings.
  for (int s = 0; s < 6; ++s) rig.Pulse();
  rig.Block(10.0f);
  ASSERT_EQ(rig.seq.CurrentStep(), 0);
  EXPECT_EQ(rig.seq.outCV.value, 0.123f);
  rig.Block(0.0f);
  rig.Block(10.0f);
  EXPECT_EQ(rig.seq.outCV.value, -1.5f);

  // A reset erases every recording; the steps play their knobs again.
  rig.Block(0.0f, 10.0f);
  EXPECT_LT(rig.seq.outStepRecordedLed[0].value, 10.0f);
  EXPECT_LT(rig.seq.outStepRecordedLed[1].value, 10.0f);
  rig.Block(10.0f, 0.0f);
  EXPECT_FLOAT_EQ(rig.seq.outCV.value, 4.0f);
}

TEST(GateCVSequencer8, RecordTriggerWithoutAPlayingStepDoesNothing) {
  Rig<GateCVSequencer8Imp> rig;
  rig.seq.inRecCV.value = 3.0f;
  rig.seq.inRecTrig.value = 10.0f;
  rig.Block();
  EXPECT_EQ(rig.seq.outCV.value, 0.0f);
  for (const auto& led : rig.seq.outStepRecordedLed) EXPECT_EQ(led.value, 0.0f);
}

TEST(GateCVSequencer8, EndWithoutLoopingDropsGateAndHeldCV) {
  Rig<GateCVSequencer8Imp> rig;
  rig.seq.inLooping.value = 0.0f;
  rig.seq.inSequenceLength.value = 0.0f;
  rig.seq.inStepGate[0].value = 10.0f;
  rig.Block(10.0f);
  EXPECT_EQ(rig.seq.outLongGate.value, 10.0f);
  rig.Block(0.0f);
  rig.Block(10.0f);
  EXPECT_EQ(rig.seq.CurrentStep(), -1);
  EXPECT_EQ(rig.seq.outLongGate.value, 0.0f);
  EXPECT_EQ(rig.seq.outCV.value, -5.0f) << "held CV 0 through the range";
}

TEST(GateCVSequencer8, SecondProcessEntryRunsTheBlock) {
  Rig<GateCVSequencer8Imp> rig;
  rig.seq.inClock.value = 10.0f;
  rig.seq.ProcessSecond(kBlock);
  EXPECT_EQ(rig.seq.CurrentStep(), 0);
}

}  // namespace
}  // namespace QuorvaneModules
