/*
 * Checks an oscillator that computes one output value per block of 22 samples, so periods and
 * pulse distances are counted in blocks, about 2004.5 to the second. Most tests set port values on
 * the bare DSP object, call Process and compare the outputs with a formula for the phase. Process
 * writes the outputs for the phase it finds and then advances it, which is why the phase is read
 * before the call. The random levels top, bottom and nextTop carry over from cycle to cycle, so
 * their tests depend on the order of the draws. The last test goes through the module harness
 * instead.
 */
#include "modules/sources/lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "modules/tests/support/module_harness.h"

namespace {

using QuorvaneModules::LFO;
using QuorvaneModules::LFOImp;

constexpr std::uint64_t kBlock = 22;
constexpr float kRate = 44100.0f;
constexpr float kBlockRate = kRate / kBlock;

// The phase counts in cycles from 0 to 1, the outputs in volts.
struct Block {
  float phaseBefore;
  float sine, triangle, rectangle, startOfCycle;
};

// Runs count blocks and records the outputs with the phase each block started from.
std::vector<Block> RunBlocks(LFOImp& lfo, int count) {
  std::vector<Block> blocks;
  for (int b = 0; b < count; ++b) {
    const float phase = lfo.phase;
    lfo.Process(kBlock);
    blocks.push_back({phase, lfo.outSine.value, lfo.outTriangle.value, lfo.outRectangle.value,
                      lfo.outStartOfCycle.value});
  }
  return blocks;
}

// Returns the indices of the blocks that start a cycle. Any level other than 0 or 10 V fails, and
// a pulse held for two blocks would show as neighbouring indices.
std::vector<int> PulseBlocks(const std::vector<Block>& blocks) {
  std::vector<int> pulses;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].startOfCycle == 10.0f)
      pulses.push_back(static_cast<int>(b));
    else
      EXPECT_EQ(blocks[b].startOfCycle, 0.0f);
  }
  return pulses;
}

TEST(LFOImp, DefaultControlsRunOneHertzBetweenPlusAndMinusFive) {
  LFOImp lfo(kRate);
  // 6100 blocks are about 3.04 cycles at 1 Hz, so cycles start near blocks 0, 2005, 4009 and 6014:
  // four pulses.
  const std::vector<Block> blocks = RunBlocks(lfo, 6100);
  EXPECT_EQ(blocks[0].sine, 5.0f);
  EXPECT_EQ(blocks[0].triangle, 5.0f);
  EXPECT_EQ(blocks[0].rectangle, 5.0f);

  const std::vector<int> pulses = PulseBlocks(blocks);
  ASSERT_EQ(pulses.size(), 4u);
  EXPECT_EQ(pulses[0], 0);
  for (std::size_t p = 1; p < pulses.size(); ++p) {
    const int period = pulses[p] - pulses[p - 1];
    // One period is 2004.5 blocks, so whole-block distances vary between the two neighbouring
    // values.
    EXPECT_TRUE(period == 2004 || period == 2005) << period;
  }
  for (const Block& block : blocks) {
    const float expectedSine = 5.0f * std::cos(6.2831855f * block.phaseBefore);
    // The triangle falls from 5 V to -5 V at phase 0.5 and rises again; phase 0.75 gives 20 * 0.75
    // - 15 = 0 V.
    const float expectedTriangle = block.phaseBefore > 0.5f ? 20.0f * block.phaseBefore - 15.0f
                                                            : 5.0f - 20.0f * block.phaseBefore;
    EXPECT_NEAR(block.sine, expectedSine, 1e-4f);
    EXPECT_NEAR(block.triangle, expectedTriangle, 1e-4f);
    EXPECT_EQ(block.rectangle, block.phaseBefore < 0.5f ? 5.0f : -5.0f);
  }
  const auto [low, high] = std::minmax_element(
      blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.sine < b.sine; });
  EXPECT_NEAR(low->sine, -5.0f, 1e-3f);
  EXPECT_NEAR(low->phaseBefore, 0.5f, 0.001f);
  EXPECT_EQ(high->sine, 5.0f);
}

TEST(LFOImp, FrequencyLawAndLimits) {
  struct Case {
    float volts;
    float hertz;
  };
  // Each volt doubles the frequency from 1 Hz at 0 V. 15 V would ask for 32768 Hz and is held at
  // half the block rate, about 1002 Hz; -200 V is held at 1e-10 Hz.
  const Case cases[] = {{0.0f, 1.0f},       {1.0f, 2.0f},  {-1.0f, 0.5f},
                        {-5.0f, 1.0f / 32}, {5.0f, 32.0f}, {15.0f, kBlockRate / 2},
                        {-200.0f, 1e-10f}};
  for (const Case& c : cases) {
    LFOImp lfo(kRate);
    lfo.inFrequency.value = c.volts;
    // The first block is a special start, so the advance is measured over the second.
    lfo.Process(kBlock);
    const float before = lfo.phase;
    lfo.Process(kBlock);
    float advance = lfo.phase - before;
    // The phase wraps at 1: at half the block rate it can go from 0.5 to 0, and -0.5 + 1 gives the
    // true advance of 0.5.
    if (advance < 0.0f) advance += 1.0f;
    EXPECT_NEAR(advance, c.hertz / kBlockRate, 1e-6f * c.hertz / kBlockRate + 1e-9f) << c.volts;
  }
  // At half the block rate every second block starts a cycle.
  LFOImp fast(kRate);
  fast.inFrequency.value = 15.0f;
  const std::vector<int> pulses = PulseBlocks(RunBlocks(fast, 40));
  // 40 blocks hold 20 cycles; one fewer is accepted because rounding can move a wrap.
  EXPECT_GE(pulses.size(), 19u);
  for (std::size_t p = 1; p < pulses.size(); ++p) EXPECT_EQ(pulses[p] - pulses[p - 1], 2);
}

TEST(LFOImp, PulseWidthSkewsTheShapes) {
  LFOImp lfo(kRate);
  lfo.inPulseWidth.value = 2.0f;
  const std::vector<Block> blocks = RunBlocks(lfo, 2004);  // one cycle
  int high = 0;
  for (const Block& block : blocks) {
    const float p = block.phaseBefore;
    // The first half of the shape is squeezed into the first 20 % of the cycle and the second half
    // stretched over the rest: p = 0.1 reads the cosine at 0.25, p = 0.6 at 0.75.
    const float warped = p < 0.2f ? 0.5f * p / 0.2f : 0.5f + 0.5f * (p - 0.2f) / 0.8f;
    EXPECT_NEAR(block.sine, 5.0f * std::cos(6.2831855f * warped), 1e-3f) << p;
    if (block.rectangle > 0.0f) ++high;
  }
  EXPECT_NEAR(high, 0.2 * 2004, 2);
  // The bottom falls at 20 % of the cycle.
  const auto low = std::min_element(blocks.begin(), blocks.end(),
                                    [](const Block& a, const Block& b) { return a.sine < b.sine; });
  EXPECT_NEAR(low->phaseBefore, 0.2f, 0.001f);

  // Widths beyond 0..10 V fold back by reflection: 12 V acts as 8 V, -3 V as 3 V.
  for (const auto& [folded, plain] : {std::pair{12.0f, 8.0f}, std::pair{-3.0f, 3.0f}}) {
    LFOImp a(kRate);
    LFOImp b(kRate);
    a.inPulseWidth.value = folded;
    b.inPulseWidth.value = plain;
    for (int i = 0; i < 700; ++i) {
      a.Process(kBlock);
      b.Process(kBlock);
      ASSERT_NEAR(a.outSine.value, b.outSine.value, 1e-5f) << folded;
    }
  }
  // A width of 1e30 V (modulated far out) neither hangs nor stops the cycle.
  LFOImp huge(kRate);
  // At this size subtracting 10 or 20 no longer changes a float, so folding by repeated
  // subtraction would never end. A phase that became NaN would fail the comparison below too.
  huge.inPulseWidth.value = 1e30f;
  RunBlocks(huge, 3);
  EXPECT_GT(huge.phase, 0.0f);
}

TEST(LFOImp, RectangleNeverShorterThanTwoMilliseconds) {
  LFOImp lfo(kRate);
  lfo.inPulseWidth.value = 0.0f;
  lfo.inFrequency.value = 5.0f;  // 32 Hz: 62.6 blocks per cycle
  const std::vector<Block> blocks = RunBlocks(lfo, 6264);
  const auto high = std::count_if(blocks.begin(), blocks.end(),
                                  [](const Block& b) { return b.rectangle > 0.0f; });
  // 2 ms of a 31.25 ms cycle is 0.064. A single cycle can only be high for whole blocks of 0.5 ms,
  // so the share is averaged over 100 cycles.
  EXPECT_NEAR(static_cast<double>(high) / blocks.size(), 0.064, 0.005);
}

TEST(LFOImp, PhaseOffsetStartsAndShifts) {
  LFOImp lfo(kRate);
  lfo.inPhase.value = 5.0f;
  lfo.Process(kBlock);
  // The very first block keeps the phase at 0 whatever the offset.
  EXPECT_NEAR(lfo.phase, 1.0f / kBlockRate, 1e-7f);

  lfo.inPhase.value = 0.0f;
  RunBlocks(lfo, 100);
  // 0 to 2.5 V: a quarter cycle further, without a start-of-cycle pulse.
  const float before = lfo.phase;
  lfo.inPhase.value = 2.5f;
  lfo.Process(kBlock);
  // The change of the offset is added once, 2.5 V / 10 V = 0.25 cycle, on top of the block's
  // normal advance.
  EXPECT_NEAR(lfo.phase, before + 0.25f + 1.0f / kBlockRate, 1e-5f);
  EXPECT_EQ(lfo.outStartOfCycle.value, 0.0f);
  lfo.Process(kBlock);
  EXPECT_EQ(lfo.outStartOfCycle.value, 0.0f);

  // A shift that carries the phase past 1 draws new levels.
  lfo.inRandom.value = 10.0f;
  RunBlocks(lfo, 1);
  const float bottom = lfo.bottom;
  const float nextTop = lfo.nextTop;
  // 0.9 + 0.25 plus one block's advance passes 1 and leaves about 0.15. The old nextTop becomes
  // top, and the other two levels are drawn anew.
  lfo.phase = 0.9f;
  lfo.inPhase.value = 5.0f;  // +0.25
  lfo.Process(kBlock);
  EXPECT_LT(lfo.phase, 0.2f);
  EXPECT_EQ(lfo.top, nextTop);
  EXPECT_NE(lfo.bottom, bottom);
  EXPECT_NE(lfo.nextTop, nextTop);
}

TEST(LFOImp, ResetEdgeRestartsAtTheOffsetWithAPulse) {
  LFOImp lfo(kRate);
  lfo.inPhase.value = 2.5f;
  RunBlocks(lfo, 300);
  lfo.inReset.value = 5.0f;
  lfo.Process(kBlock);
  EXPECT_EQ(lfo.outStartOfCycle.value, 10.0f);
  EXPECT_NEAR(lfo.phase, 0.25f + 1.0f / kBlockRate, 1e-6f);
  // At the offset the shapes start their cycle at the top.
  EXPECT_EQ(lfo.outRectangle.value, 5.0f);
  // Held high: no further edge; the next cycle starts one period later.
  const std::vector<int> pulses = PulseBlocks(RunBlocks(lfo, 2100));
  ASSERT_EQ(pulses.size(), 1u);
  // The reset block itself started the cycle and is not in this list, so a period of 2004 or 2005
  // blocks ends at index 2003 or 2004.
  EXPECT_TRUE(pulses[0] == 2003 || pulses[0] == 2004) << pulses[0];
  // A framework reset also restarts at the offset.
  lfo.Reset();
  lfo.Process(kBlock);
  EXPECT_EQ(lfo.outStartOfCycle.value, 10.0f);
  EXPECT_NEAR(lfo.phase, 0.25f + 1.0f / kBlockRate, 1e-6f);
}

TEST(LFOImp, RandomLevelsAreDrawnPerCycleAndJoinContinuously) {
  LFOImp lfo(kRate);
  lfo.SeedRandomGenerator(99);
  lfo.inRandom.value = 10.0f;
  lfo.inFrequency.value = 2.0f;  // 4 Hz
  lfo.Process(kBlock);
  std::mt19937 reference(99);
  // The factor is 2 to the power -31, which maps the generator's 32-bit range to 0..2 and the
  // levels to -1..1. Each call takes one number, so the calls must follow the DSP's own order:
  // top, bottom, nextTop.
  const auto offset = [&] { return static_cast<float>(reference()) * 4.656612873e-10f; };
  EXPECT_EQ(lfo.top, 1.0f - offset());
  EXPECT_EQ(lfo.bottom, offset() - 1.0f);
  EXPECT_EQ(lfo.nextTop, 1.0f - offset());

  float previous = lfo.outSine.value;
  std::vector<float> tops = {lfo.top};
  for (int b = 0; b < 3000; ++b) {
    const float nextTop = lfo.nextTop;
    lfo.Process(kBlock);
    // A changed top marks a new cycle. It takes two draws, not three, because top is the previous
    // nextTop; another count would put the reference out of step.
    if (lfo.top != tops.back()) {
      EXPECT_EQ(lfo.top, nextTop);  // the new cycle starts where the last one ended
      EXPECT_EQ(lfo.bottom, offset() - 1.0f);
      EXPECT_EQ(lfo.nextTop, 1.0f - offset());
      tops.push_back(lfo.top);
    }
    // At 4 Hz a full 5 V sine moves at most about 0.063 V per block, so a jump between levels at
    // the cycle border would exceed this.
    EXPECT_LT(std::fabs(lfo.outSine.value - previous), 0.2f) << b;
    previous = lfo.outSine.value;
    EXPECT_GE(lfo.top, -1.0f);
    EXPECT_LE(lfo.top, 1.0f);
    EXPECT_GE(lfo.bottom, -1.0f);
    EXPECT_LE(lfo.bottom, 1.0f);
  }
  EXPECT_GE(tops.size(), 5u);
}

TEST(LFOImp, AmplitudeScalesAndIsLimited) {
  struct Case {
    float amp;
    float top;
  };
  // The first block is at phase 0, where all three shapes stand at their peak of half the
  // amplitude. 30 V gives 10 V, not 15 V.
  for (const Case c : {Case{10.0f, 5.0f}, Case{-10.0f, -5.0f}, Case{30.0f, 10.0f},
                       Case{-30.0f, -10.0f}, Case{0.0f, 0.0f}}) {
    LFOImp lfo(kRate);
    lfo.inAmplitude.value = c.amp;
    lfo.Process(kBlock);
    EXPECT_EQ(lfo.outSine.value, c.top) << c.amp;
    EXPECT_EQ(lfo.outTriangle.value, c.top);
    EXPECT_EQ(lfo.outRectangle.value, c.top);
    // The LED shows the output raised by 5 V within 0..10 V: a 0 V output gives 5, a 10 V output
    // stays at 10.
    EXPECT_EQ(*lfo.outSineLed.valueAddress, std::clamp(c.top + 5.0f, 0.0f, 10.0f));
  }
}

TEST(LFOImp, SecondEntryLeavesTheShapesAlone) {
  LFOImp lfo(kRate);
  lfo.ProcessSecond(kBlock);
  EXPECT_EQ(lfo.outStartOfCycle.value, 10.0f);
  EXPECT_EQ(*lfo.outStartOfCycleLed.valueAddress, 10.0f);
  // A value the DSP would not produce shows whether the output is written.
  lfo.outSine.value = 123.0f;
  lfo.ProcessSecond(kBlock);
  EXPECT_EQ(lfo.outSine.value, 123.0f);
  EXPECT_EQ(*lfo.outSineLed.valueAddress, 0.0f);
  EXPECT_GT(lfo.phase, 0.0f);
}

TEST(LFO, Declarations) {
  module_test::ModuleHarness harness;
  auto& lfo = harness.Add<LFO>();
  struct Knob {
    const char* id;
    const char* name;
    float min, max, def, initial;
  };
  for (const Knob& k :
       {Knob{"inFrequency", "Freq", -5, 5, 0, 0}, Knob{"inPulseWidth", "PW", 0, 10, 5, 5},
        Knob{"inPhase", "Phase", 0, 10, 0, 0}, Knob{"inRandom", "Random", 0, 10, 0, 0}}) {
    const Quorvane::VarInputDesc* desc = lfo.GetCVInputDesc(k.id);
    ASSERT_NE(desc, nullptr) << k.id;
    EXPECT_EQ(desc->displayName, k.name);
    EXPECT_EQ(desc->kind, Quorvane::VarInputDesc::kKnob);
    EXPECT_EQ(desc->minimum, k.min);
    EXPECT_EQ(desc->maximum, k.max);
    EXPECT_EQ(desc->defaultValue, k.def);
    EXPECT_EQ(desc->userValue, k.initial);
  }
  EXPECT_EQ(lfo.GetCVInputDesc("inAmplitude")->userValue, 10.0f);
  EXPECT_EQ(lfo.GetCVInputDesc("inReset")->kind, Quorvane::VarInputDesc::kPlain);
  for (const char* out : {"outSine", "outTriangle", "outRectangle", "outStartOfCycle"}) {
    EXPECT_TRUE(lfo.HasCVOutput(out)) << out;
    EXPECT_TRUE(lfo.HasLedOutput(std::string(out) + "Led")) << out;
  }
  harness.RunBlock();
  EXPECT_EQ(*lfo.GetCVOutputValue("outSine"), 5.0f);
  EXPECT_EQ(*lfo.GetCVOutputValue("outStartOfCycle"), 10.0f);
}

}  // namespace
