/*
 * Drives the ADSR envelope DSP one 22-sample block at a time and checks its stages, levels and
 * end-of-stage pulses against times counted in blocks. A test writes voltages straight into the
 * inputs, steps the DSP and reads the returned frame. Stage and level carry over from step to
 * step, so a case that needs a clean start builds a new envelope. Where a separate step has
 * already taken the first block of a stage, the count adds it back before the comparison. The last
 * test creates the module through the factory and follows the path from panel button to output in
 * a graph.
 */
#include "modules/sources/adsr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"

namespace {

using QuorvaneModules::ADSRImp;
using Stage = ADSRImp::Stage;

constexpr float kRate = 44100.0f;
constexpr std::uint64_t kBlock = 22;
// Blocks per second at 44.1 kHz with 22-sample blocks.
constexpr double kBlockRate = 44100.0 / 22.0;

// One block's outputs.
struct Frame {
  float env, inv, eoa, eod, eor;
  // Read after the block has run, so it is the stage in which the block ended.
  Stage stage;
};

class Envelope {
 public:
  Envelope() = default;
  Frame Step() {
    dsp.ProcessBlock(kBlock);
    return {dsp.outEnvelope.value,   dsp.outEnvelopeInv.value,  dsp.outEndOfAttack.value,
            dsp.outEndOfDecay.value, dsp.outEndOfRelease.value, dsp.stage};
  }
  // Steps until pred holds (at most limit blocks); returns the blocks taken.
  template <class Pred>
  int StepUntil(Pred pred, int limit = 100000) {
    // The predicate sees the outputs after a step, so at least one block runs even if the
    // condition already held. The matching block is counted, and the DSP stays right after it. The
    // default limit of 100000 blocks is about 50 s of signal.
    for (int blocks = 1; blocks <= limit; ++blocks) {
      if (pred(Step())) return blocks;
    }
    // A negative count fails the callers' range checks, so a stage that never ends shows up as a
    // failed test instead of a hang.
    return -1;
  }
  int BlocksToEndOfAttack() {
    return StepUntil([](const Frame& f) { return f.eoa == 10.0f; });
  }
  int BlocksToEndOfDecay() {
    return StepUntil([](const Frame& f) { return f.eod == 10.0f; });
  }
  int BlocksToEndOfRelease() {
    return StepUntil([](const Frame& f) { return f.eor == 10.0f; });
  }

  // Public, so that tests can set inputs and read internals such as level, oneShot and
  // releaseStart between steps.
  ADSRImp dsp{kRate};
};

TEST(ADSR, GateIsHighFromTwoVolts) {
  for (const auto& [gate, opens] : {std::pair{2.0f, true}, {1.99f, false}, {10.0f, true}}) {
    Envelope e;
    e.dsp.inGate.value = gate;
    EXPECT_EQ(e.Step().stage, opens ? Stage::kAttack : Stage::kIdle) << gate;
    // The gate voltage is unchanged, so the second block must keep the stage: an attack of about
    // 200 blocks is still running, and 1.99 V still does not open.
    EXPECT_EQ(e.Step().stage, opens ? Stage::kAttack : Stage::kIdle) << gate;
  }
}

TEST(ADSR, DefaultEnvelopeRisesInOneAttackTimeAndDecaysInOneDecayTime) {
  Envelope e;
  e.dsp.inGate.value = 5.0f;
  // 0.1 s attack: 200.45 blocks; the exponential reaches 10 V after one attack time.
  const int attackBlocks = e.BlocksToEndOfAttack();
  EXPECT_NEAR(attackBlocks, 0.1 * kBlockRate, 1.0);
  // Exact on purpose: the last attack step must land on the peak and not overshoot it.
  EXPECT_EQ(e.dsp.level, 10.0f);
  EXPECT_EQ(e.dsp.outEndOfAttackLed.value, 10.0f);
  // The pulse lasts one block; its LED fades by 0.996 per block.
  Frame f = e.Step();
  EXPECT_EQ(f.eoa, 0.0f);
  EXPECT_EQ(f.stage, Stage::kDecay);
  EXPECT_FLOAT_EQ(e.dsp.outEndOfAttackLed.value, 9.96f);
  // 1 s decay to the 0 V sustain ends 1 % above it.
  const int decayBlocks = e.BlocksToEndOfDecay();
  // The step above was the first decay block, hence the + 1; 1 s is about 2004.5 blocks.
  EXPECT_NEAR(decayBlocks + 1, kBlockRate, 2.0);
  EXPECT_LE(e.dsp.level, 0.1f);
  // One block takes off about 0.23 % of the level, so the first value at or below 0.1 V is still
  // close to it. A much lower one would mean that the stage ended late.
  EXPECT_GT(e.dsp.level, 0.09f);
  f = e.Step();
  EXPECT_EQ(f.stage, Stage::kSustain);
  EXPECT_EQ(f.eod, 0.0f);
  EXPECT_FLOAT_EQ(f.inv, 10.0f - f.env);
}

TEST(ADSR, GateReleaseEndsAfterOneReleaseTimeAndKeepsFalling) {
  Envelope e;
  e.dsp.inGate.value = 5.0f;
  e.dsp.inSustain.value = 6.0f;
  e.BlocksToEndOfDecay();
  // The decay may end slightly above the sustain level. Another 2000 blocks, about 1 s, let the
  // level settle within the 0.001 V that the releaseStart check allows.
  for (int i = 0; i < 2000; ++i) e.Step();
  EXPECT_EQ(e.dsp.stage, Stage::kSustain);
  e.dsp.inGate.value = 0.0f;
  const Frame first = e.Step();
  EXPECT_EQ(first.stage, Stage::kRelease);
  EXPECT_NEAR(e.dsp.releaseStart, 6.0f, 1e-3);
  const int releaseBlocks = e.BlocksToEndOfRelease();
  // The default release is 0.2 s, about 400.9 blocks, and the first of them was the step above.
  EXPECT_NEAR(releaseBlocks + 1, 0.2 * kBlockRate, 2.0);
  const float atEnd = e.dsp.level;
  // The release ends at 1 % of the 6 V it started from, at a velocity factor of 1.
  EXPECT_LE(atEnd, 0.06f);
  // Idle keeps following the release curve towards 0.
  const Frame after = e.Step();
  EXPECT_EQ(after.stage, Stage::kIdle);
  EXPECT_EQ(after.eor, 0.0f);
  EXPECT_LT(after.env, atEnd);
  EXPECT_GT(after.env, 0.0f);
}

TEST(ADSR, TriggerWithGatesLowRunsAOneShot) {
  Envelope e;
  e.dsp.inSustain.value = 5.0f;
  e.dsp.inTrig.value = 5.0f;
  EXPECT_EQ(e.Step().stage, Stage::kAttack);
  EXPECT_TRUE(e.dsp.oneShot);
  // With trigger and gates all low, the flag set at the start must carry the envelope through
  // attack and decay on its own.
  e.dsp.inTrig.value = 0.0f;
  e.BlocksToEndOfDecay();
  // No sustain: the decay goes straight into the release.
  EXPECT_EQ(e.dsp.stage, Stage::kRelease);
  EXPECT_GT(e.BlocksToEndOfRelease(), 0);
}

TEST(ADSR, GateDuringAOneShotDoesNotRestartButTurnsItIntoAGatedEnvelope) {
  Envelope e;
  e.dsp.inSustain.value = 5.0f;
  e.dsp.inTrig.value = 5.0f;
  e.Step();
  // With the step before, 51 of about 200 attack blocks have run, so the gate arrives in the
  // middle of the rise.
  for (int i = 0; i < 50; ++i) e.Step();
  const float level = e.dsp.level;
  e.dsp.inGate.value = 5.0f;  // rising: the one-shot flag clears, no restart
  const Frame rising = e.Step();
  EXPECT_EQ(rising.stage, Stage::kAttack);
  // A restart from 0 would give less than 0.2 V after one block, far below the level reached here.
  EXPECT_GT(rising.env, level);
  EXPECT_FALSE(e.dsp.oneShot);
  e.BlocksToEndOfDecay();
  EXPECT_EQ(e.dsp.stage, Stage::kSustain);  // held gate: normal sustain
}

TEST(ADSR, TriggerWhileGateHeldRestartsTheAttackFromTheCurrentLevel) {
  Envelope e;
  e.dsp.inGate.value = 5.0f;
  e.dsp.inSustain.value = 4.0f;
  e.BlocksToEndOfDecay();
  const float sustainLevel = e.dsp.level;
  e.dsp.inTrig.value = 5.0f;
  const Frame f = e.Step();
  EXPECT_EQ(f.stage, Stage::kAttack);
  EXPECT_FALSE(e.dsp.oneShot);
  EXPECT_GT(f.env, sustainLevel);
  // One attack block adds well under 1 V, so this bound and the one above it exclude both a jump
  // to the peak and a fall to 0.
  EXPECT_LT(f.env, sustainLevel + 1.0f);  // from the current level, not from 0
}

TEST(ADSR, ButtonRisingWhileJackFallsCountsAsHeld) {
  Envelope e;
  e.dsp.inGate.value = 5.0f;
  for (int i = 0; i < 10; ++i) e.Step();
  // Both changes reach the DSP in the same block. The two gates count as one, which stays high
  // throughout, so there is neither a falling nor a rising edge to act on.
  e.dsp.inGate.value = 0.0f;
  e.dsp.inManualGate.value = 5.0f;
  EXPECT_EQ(e.Step().stage, Stage::kAttack);  // no release
  e.dsp.inManualGate.value = 0.0f;
  EXPECT_EQ(e.Step().stage, Stage::kRelease);
}

TEST(ADSR, ResetEdgeDropsTheLevelAndRestartsOnlyWithTheGateHeld) {
  for (const bool gateHeld : {true, false}) {
    Envelope e;
    e.dsp.inGate.value = 5.0f;
    // Half of the attack brings the level far above 0.2 V, so the drop caused by the reset can be
    // told from a level that was low anyway.
    for (int i = 0; i < 100; ++i) e.Step();
    if (!gateHeld) {
      e.dsp.inGate.value = 0.0f;
      e.Step();
    }
    e.dsp.inReset.value = 5.0f;
    const Frame f = e.Step();
    EXPECT_EQ(f.stage, gateHeld ? Stage::kAttack : Stage::kIdle);
    EXPECT_LT(f.env, 0.2f);  // from 0: one block of attack, or nothing
    // The reset input is still at 5 V. Acting on its level instead of its edge would hold the
    // envelope at its start.
    EXPECT_EQ(e.Step().stage, gateHeld ? Stage::kAttack : Stage::kIdle);  // no second edge
  }
}

TEST(ADSR, FrameworkResetRestartsFromZero) {
  Envelope e;
  e.dsp.inGate.value = 5.0f;
  for (int i = 0; i < 300; ++i) e.Step();
  e.dsp.Reset();
  // The gate stayed at 5 V across the reset, so the new attack comes from the cleared state and
  // not from a new edge at the input.
  const Frame f = e.Step();
  EXPECT_EQ(f.stage, Stage::kAttack);
  EXPECT_LT(f.env, 0.2f);
}

TEST(ADSR, VelocityScalesPeakAndSustainButNotTheLeds) {
  Envelope e;
  e.dsp.inGate.value = 5.0f;
  e.dsp.inDynamics.value = 1.0f;
  e.dsp.inSustain.value = 3.0f;
  e.BlocksToEndOfAttack();
  // 1 V of velocity doubles the envelope: the peak is 2 x 10 V, and the 3 V sustain becomes 6 V.
  EXPECT_EQ(e.dsp.level, 20.0f);
  EXPECT_EQ(e.dsp.outEnvelope.value, 20.0f);
  EXPECT_EQ(e.dsp.outEnvelopeLed.value, 10.0f);
  // The inverse is 10 V minus the envelope whatever the velocity, so a 20 V peak takes it to -10
  // V.
  EXPECT_EQ(e.dsp.outEnvelopeInv.value, -10.0f);
  EXPECT_LT(e.dsp.outEnvelopeInvLed.value, 10.0f);  // target 0: fading
  e.BlocksToEndOfDecay();
  e.StepUntil([](const Frame& f) { return f.env <= 6.0001f; });
  EXPECT_NEAR(e.dsp.level, 6.0f, 1e-3);
  // Velocity is latched at the attack start: changing it later changes nothing.
  e.dsp.inDynamics.value = 0.0f;
  // Applying the new velocity at once would pull the level towards 3 V.
  EXPECT_NEAR(e.Step().env, 6.0f, 1e-3);
  // Limited to a factor of 1000.
  Envelope loud;
  loud.dsp.inGate.value = 5.0f;
  loud.dsp.inDynamics.value = 20.0f;
  loud.Step();
  EXPECT_EQ(loud.dsp.velocityFactor, 1000.0f);
}

TEST(ADSR, LinearShapeMovesTenVoltsPerStageTime) {
  Envelope e;
  e.dsp.inGate.value = 5.0f;
  e.dsp.inLinExp.value = -5.0f;
  e.dsp.inDynamics.value = 1.0f;  // 20 V peak: two attack times
  const double blocksPerAttack = 0.1 * kBlockRate;
  // A straight line over about 200.45 blocks rises 10 / 200.45 = 0.0499 V per block; the second
  // block must reach twice that.
  EXPECT_NEAR(e.Step().env, 10.0 / blocksPerAttack, 1e-5);
  EXPECT_NEAR(e.Step().env, 20.0 / blocksPerAttack, 1e-5);
  const int blocks = 2 + e.BlocksToEndOfAttack();
  EXPECT_NEAR(blocks, 2.0 * blocksPerAttack, 1.0);
  // The linear decay to 0 V falls 10 V per decay time, ending at the target.
  const Frame first = e.Step();
  EXPECT_NEAR(first.env, 20.0 - 10.0 / kBlockRate, 1e-4);
  const int decayBlocks = 1 + e.BlocksToEndOfDecay();
  // From 20 V at 10 V per second the decay takes 2 s, about 4009 blocks, including the one stepped
  // above.
  EXPECT_NEAR(decayBlocks, 2.0 * kBlockRate, 2.0);
  // A linear stage reaches its target exactly, unlike the exponential one, which ends 1 % above
  // it.
  EXPECT_EQ(e.dsp.level, 0.0f);
}

TEST(ADSR, StageTimesBelowOneMillisecondAreRaisedToIt) {
  // Returns the first four levels of a fresh envelope, so runs with different attack voltages can
  // be compared value by value.
  const auto trajectory = [](float attackVolts) {
    Envelope e;
    e.dsp.inGate.value = 5.0f;
    e.dsp.inAttack.value = attackVolts;
    std::vector<float> levels;
    for (int i = 0; i < 4; ++i) levels.push_back(e.Step().env);
    return levels;
  };
  const std::vector<float> atLimit = trajectory(-10.0f);  // 2^-10 s < 0.001 s
  EXPECT_EQ(atLimit, trajectory(-30.0f));
  EXPECT_EQ(atLimit, trajectory(std::log2(0.001f)));
  // 2^-9 s is 1.95 ms, above the limit, so the curve must differ. This shows that the equal
  // results come from the limit and not from an ignored input.
  EXPECT_NE(atLimit, trajectory(-9.0f));
  // 0.001 s is about two blocks at 44.1 kHz: the attack is over by the third.
  EXPECT_LT(atLimit[0], 10.0f);
  EXPECT_EQ(atLimit[2], 10.0f);
}

TEST(ADSR, ReleaseEndThresholdIncludesTheVelocityFactorAgain) {
  // Sustain 10 V at velocity factor 2 holds 20 V; the release then ends at
  // 1 % of 2 x 20 V = 0.4 V rather than at 1 % of its 20 V start.
  Envelope e;
  e.dsp.inGate.value = 5.0f;
  e.dsp.inDynamics.value = 1.0f;
  e.dsp.inSustain.value = 10.0f;
  e.BlocksToEndOfDecay();
  // Sustain and peak are both 20 V here, so the decay has no distance to cover and the release
  // starts from exactly 20 V.
  EXPECT_EQ(e.dsp.level, 20.0f);
  e.dsp.inGate.value = 0.0f;
  float previous = e.dsp.level;
  e.StepUntil([&](const Frame& f) {
    // Keeps the level of the last block before the end pulse. Together with the final level it
    // brackets the threshold: one block above 0.4 V, the next at or below it.
    if (f.eor == 0.0f) previous = f.env;
    return f.eor == 10.0f;
  });
  EXPECT_LE(e.dsp.level, 0.4f);
  EXPECT_GT(previous, 0.4f);
}

// ---------------------------------------------------------------------------

class ADSRModule : public testing::Test {
 protected:
  // Runs before the first fixture is constructed, so the type is registered by the time the
  // module_ initialiser asks the factory for it.
  static void SetUpTestSuite() { QuorvaneModules::RegisterADSRType(); }
  void TearDown() override { module_->Release(); }
  void RunBlock() { harness_.RunBlock(); }

  // Declaration order matters: graph_ is read from harness_, and module_ is created in *graph_.
  test_support::GraphHarness harness_{kBlock, kRate};
  Quorvane::SynthState* graph_ = harness_.state;
  Quorvane::Module* module_ = Quorvane::ModuleFactory::GetInstance().CreateModule("ADSR", *graph_);
};

TEST_F(ADSRModule, DeclaresItsControlsAndRunsFromTheButton) {
  ASSERT_NE(module_, nullptr);
  struct Input {
    const char* port;
    const char* label;
    std::int32_t kind;
    float min, max, userValue;
  };
  const float big = std::numeric_limits<float>::max();
  // The time knobs hold the base-2 logarithm of seconds: -3.321928 is 0.1 s, -2.321928 is 0.2 s
  // and 0 is 1 s. The attack range of -8 to 3 therefore runs from about 3.9 ms to 8 s.
  const Input inputs[] = {
      {"inGate", "Gate", 0, -big, big, 0},
      {"inManualGate", "Gate", 6, -big, big, 0},
      {"inTrig", "Trig", 0, -big, big, 0},
      {"inReset", "Reset", 0, -big, big, 0},
      {"inDynamics", "Vel", 0, -big, big, 0},
      {"inAttack", "Attack", 4, -8, 3, -3.321928f},
      {"inDecay", "Decay", 4, -6, 5, 0},
      {"inSustain", "Sustain", 4, 0, 10, 0},
      {"inRelease", "Release", 4, -6, 5, -2.321928f},
      {"inLinExp", "Lin/Exp", 4, -5, 5, 5},
  };
  for (const Input& in : inputs) {
    const Quorvane::VarInputDesc* desc = module_->GetCVInputDesc(in.port);
    // Stops the test here, because the checks below dereference the pointer.
    ASSERT_NE(desc, nullptr) << in.port;
    EXPECT_EQ(desc->displayName, in.label) << in.port;
    EXPECT_EQ(desc->kind, in.kind) << in.port;
    EXPECT_EQ(desc->minimum, in.min) << in.port;
    EXPECT_EQ(desc->maximum, in.max) << in.port;
    EXPECT_FALSE(desc->hasDefault) << in.port;
    EXPECT_EQ(desc->userValue, in.userValue) << in.port;
  }
  for (const char* out :
       {"outEnvelope", "outEnvelopeInv", "outEndOfAttack", "outEndOfDecay", "outEndOfRelease"}) {
    EXPECT_NE(module_->GetCVOutputValue(out), nullptr) << out;
    EXPECT_NE(module_->GetLedOutputValue(std::string(out) + "Led"), nullptr) << out;
  }

  // The panel button opens the gate; the envelope output follows.
  Quorvane::StoreSharedValue(module_->GetCVInputValue("inManualGate"), 10.0f);
  RunBlock();
  RunBlock();
  const float* env = module_->GetCVOutputValue("outEnvelope");
  EXPECT_GT(*env, 0.0f);
  EXPECT_FLOAT_EQ(*module_->GetCVOutputValue("outEnvelopeInv"), 10.0f - *env);
  Quorvane::StoreSharedValue(module_->GetCVInputValue("inManualGate"), 0.0f);
  RunBlock();
  // The factory returns the base type; the cast is valid because the module was created as "ADSR".
  EXPECT_EQ(static_cast<QuorvaneModules::ADSR*>(module_)->GetImp().stage, Stage::kRelease);
}

}  // namespace
