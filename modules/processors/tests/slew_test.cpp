/*
 * Times a slew limiter, which has a linear and an exponential output, and a portamento with a
 * single output. Each rig runs one block before a test sets a signal, so the measured move starts
 * from 0 V; it then holds an input and the test checks when the output arrives. Durations are
 * checked as counts of samples or 22-sample blocks at 44.1 kHz. The inRate value is a power of two
 * in seconds: 0 means 1 s and -7 means 7.8 ms. The last test reads the port declarations through
 * the module factory.
 */
#include "modules/processors/slew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"

namespace QuorvaneModules {
namespace {

constexpr float kRate = 44100.0f;
constexpr std::uint64_t kBlock = 22;
constexpr double kBlocksPerSecond = kRate / kBlock;  // 2004.5454...

// A slew limiter started at 0 V, its outputs read per sample or per block.
struct SlewRig {
  explicit SlewRig(bool perSample) {
    if (perSample) {
      // With a reader count of 1 an output delivers 22 samples per block; left as constructed, it
      // delivers one value per block. The tests compare both modes.
      slew.outLin.readerCount = 1;
      slew.outExp.readerCount = 1;
    }
    slew.inRate.value = 0.0f;  // 1 s
    slew.Process(kBlock);
  }
  // Runs blocks with input x; returns every value of each output.
  void Run(float x, int blocks) {
    slew.inSignal.value = x;
    for (int b = 0; b < blocks; ++b) {
      slew.Process(kBlock);
      // Values are appended, so an index counts from the last clear, not from the start of this
      // call.
      lin.insert(lin.end(), slew.outLin.samples, slew.outLin.samples + slew.outLin.length);
      exp.insert(exp.end(), slew.outExp.samples, slew.outExp.samples + slew.outExp.length);
    }
  }
  // Index of the first value at or beyond target (-1 when none).
  static std::int64_t FirstReaching(const std::vector<float>& values, float target, bool up) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (up ? values[i] >= target : values[i] <= target) return static_cast<std::int64_t>(i);
    }
    return -1;
  }

  SlewLimiterImp slew{kRate};
  std::vector<float> lin;
  std::vector<float> exp;
};

TEST(SlewLimiter, LinearRisesTenVoltsInTheTimeAndExpNinetyNinePercent) {
  SlewRig perSample(true);
  perSample.Run(10.0f, 2010);  // 1.0027 s
  // Sample k holds the value after k + 1 steps of 10 / 44100 V, summed in
  // single precision.
  EXPECT_NEAR(perSample.lin[22049], 5.0f, 1e-3f);
  const std::int64_t reached = SlewRig::FirstReaching(perSample.lin, 10.0f, true);
  // 44100 additions of a rounded step can drift, so the arrival may be off by 44 samples, 0.1% of
  // the move. The landing value itself must be exact.
  EXPECT_NEAR(static_cast<double>(reached), 44099.0, 44.0);
  EXPECT_EQ(perSample.lin.back(), 10.0f) << "lands on the input";
  EXPECT_NEAR(perSample.exp[44099], 9.9f, 2e-3f);
  EXPECT_EQ(perSample.slew.outLin.length, static_cast<std::int64_t>(kBlock));

  // One value per block at the block rate.
  SlewRig perBlock(false);
  perBlock.Run(10.0f, 2010);
  EXPECT_EQ(perBlock.slew.outLin.length, 1);
  // The rise needs 2004.545 blocks: after 2004 steps the output is at about 9.997 V, and step
  // 2005, at index 2004, is cut short at 10 V.
  EXPECT_EQ(SlewRig::FirstReaching(perBlock.lin, 10.0f, true),
            static_cast<std::int64_t>(std::ceil(kBlocksPerSecond)) - 1);
  EXPECT_NEAR(perBlock.exp[2003], 9.9f * 1.0f, 5e-3f);

  // Falling takes the same time.
  perBlock.lin.clear();
  perBlock.Run(0.0f, 2010);
  EXPECT_EQ(SlewRig::FirstReaching(perBlock.lin, 0.0f, false),
            static_cast<std::int64_t>(std::ceil(kBlocksPerSecond)) - 1);
}

// Skew scales one direction and leaves the other alone: a negative value multiplies the rise time
// by 1 + skew / 5, a positive one the fall time by 1 - skew / 5. At -2.5 the rise takes 0.5 s,
// about 1002 blocks, while the fall keeps its 1 s.
TEST(SlewLimiter, SkewShortensRisesOrFalls) {
  struct Case {
    float skew;
    double riseSeconds;  // 0: instant
    double fallSeconds;
  };
  const Case cases[] = {{-5.0f, 0.0, 1.0}, {5.0f, 1.0, 0.0}, {-2.5f, 0.5, 1.0}, {2.5f, 1.0, 0.5}};
  for (const Case& c : cases) {
    SlewRig rig(false);
    rig.slew.inUpDown.value = c.skew;
    rig.Run(10.0f, 2100);
    const auto rise = SlewRig::FirstReaching(rig.lin, 10.0f, true);
    EXPECT_NEAR(static_cast<double>(rise), c.riseSeconds * kBlocksPerSecond, 1.0) << c.skew;
    if (c.riseSeconds == 0.0) {
      EXPECT_EQ(rig.exp[0], 10.0f) << c.skew;
    }
    rig.lin.clear();
    rig.exp.clear();
    rig.Run(0.0f, 2100);
    const auto fall = SlewRig::FirstReaching(rig.lin, 0.0f, false);
    EXPECT_NEAR(static_cast<double>(fall), c.fallSeconds * kBlocksPerSecond, 1.0) << c.skew;
    if (c.fallSeconds == 0.0) {
      EXPECT_EQ(rig.exp[0], 0.0f) << c.skew;
    }
  }
}

TEST(SlewLimiter, FollowerThatReachesTheInputStaysOnIt) {
  SlewRig rig(true);
  rig.slew.inRate.value = -7.0f;  // 7.8 ms: 0.029 V per sample
  rig.Run(1.0f, 3);
  const auto reached = SlewRig::FirstReaching(rig.lin, 1.0f, true);
  // Besides ruling out a jump, this keeps a -1 from being cast to a huge index, which would skip
  // the loop without checking anything.
  ASSERT_GT(reached, 0);
  for (std::size_t i = static_cast<std::size_t>(reached); i < rig.lin.size(); ++i) {
    EXPECT_EQ(rig.lin[i], 1.0f) << i;
  }
}

// The fall time is 7.8 ms times 1 - 4.75 / 5, or 0.39 ms, shorter than the 0.5 ms between two
// per-block values, so the exponential output has to take the input directly. The linear one moves
// 10 V per 0.39 ms, about 12.8 V in a block, and so ends roughly 0.2 V short of the 13 V from 10
// to -3.
TEST(SlewLimiter, ExpFollowsAtOnceWhenItsCornerIsTooHigh) {
  SlewRig rig(false);
  rig.slew.inRate.value = -7.0f;
  rig.slew.inUpDown.value = 4.75f;  // falls in 0.39 ms
  rig.Run(10.0f, 200);
  ASSERT_NEAR(rig.exp.back(), 10.0f, 1e-4f);
  rig.Run(-3.0f, 1);
  EXPECT_EQ(rig.exp.back(), -3.0f);
  EXPECT_GT(rig.lin.back(), -3.0f) << "the linear follower still slews";
}

TEST(SlewLimiter, ResetEdgeJumpsBothOutputs) {
  SlewRig rig(true);
  rig.Run(8.0f, 10);
  ASSERT_LT(rig.lin.back(), 1.0f);
  EXPECT_EQ(rig.slew.outResetLed.value, 0.0f) << "the unpatched reset input never resets";

  // A low block comes first so that the 10 V after it is a rising edge. The low level itself must
  // not reset: the linear output is still near 0.05 V.
  rig.slew.inReset.value = 0.0f;
  rig.Run(8.0f, 1);
  EXPECT_LT(rig.lin.back(), 8.0f);
  rig.slew.inReset.value = 10.0f;
  rig.Run(-4.0f, 1);
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    EXPECT_EQ(rig.slew.outLin.samples[i], -4.0f);
    EXPECT_EQ(rig.slew.outExp.samples[i], -4.0f);
  }
  EXPECT_EQ(rig.slew.outResetLed.value, 10.0f);
  // Reset is still held at 10 V, but without a new edge the LED just fades, from 10 to 9.96 in one
  // block.
  rig.Run(-4.0f, 1);
  EXPECT_FLOAT_EQ(rig.slew.outResetLed.value, 9.96f);
}

// A glide started at 0 V.
struct GlideRig {
  // The portamento starts out active and fully proportional, so tests of the constant rate have to
  // set inConstProp to 5 themselves.
  GlideRig() {
    glide.inRate.value = 0.0f;  // 1 s
    glide.Process(kBlock);
  }
  float Run(float x, int blocks) {
    glide.inSignal.value = x;
    for (int b = 0; b < blocks; ++b) glide.Process(kBlock);
    return glide.outSignal.value;
  }
  // Blocks until the output equals x exactly (-1 when not within limit).
  int BlocksToSettle(float x, int limit) {
    glide.inSignal.value = x;
    for (int b = 1; b <= limit; ++b) {
      glide.Process(kBlock);
      if (glide.outSignal.value == x) return b;
    }
    return -1;
  }

  PortamentoImp glide{kRate};
};

// At a constant rate the time grows with the distance: -3.7 V takes 3.7 s, about 7417 blocks,
// which fits the limit of 10000. Running into the limit gives -1 and fails the check.
TEST(Portamento, ConstantRateMovesOneVoltPerGlideTimeAndLandsExactly) {
  struct Case {
    float target;
    double seconds;
  };
  const Case cases[] = {{1.0f, 1.0}, {2.0f, 2.0}, {-0.5f, 0.5}, {-3.7f, 3.7}};
  for (const Case& c : cases) {
    GlideRig rig;
    rig.glide.inConstProp.value = 5.0f;
    const int blocks = rig.BlocksToSettle(c.target, 10000);
    EXPECT_NEAR(blocks, c.seconds * kBlocksPerSecond, 1.5) << c.target;
    EXPECT_EQ(rig.Run(c.target, 3), c.target) << "stays on the target";
  }
  GlideRig rig;
  rig.glide.inConstProp.value = 5.0f;
  EXPECT_NEAR(rig.Run(1.0f, 1), 1.0 / kBlocksPerSecond, 1e-6);
}

TEST(Portamento, ProportionalCoversNinetyNinePercentInTheGlideTime) {
  GlideRig rig;  // "CstProp" starts at -5: fully proportional
  const float y = rig.Run(2.0f, static_cast<int>(std::lround(kBlocksPerSecond)));
  EXPECT_NEAR(y, 1.98f, 1e-3f);
  // Down to 0 V it settles exactly once below 1e-7 V.
  rig.glide.inRate.value = -7.643856f;  // 5 ms
  const int blocks = rig.BlocksToSettle(0.0f, 1000);
  // 5 ms is about 10 blocks, in which the distance shrinks to 1%. From 1.98 V it takes roughly 37
  // blocks to get below 1e-7 V, so this bound excludes a jump and a timeout.
  EXPECT_GT(blocks, 10);
  EXPECT_EQ(rig.Run(0.0f, 5), 0.0f);
}

// Both glide modes, and their blend, end exactly on the target and stay there.
TEST(Portamento, SettlesExactlyOnTheTarget) {
  struct Case {
    float constProp;
    float from;
    float to;
  };
  const Case cases[] = {{-5.0f, 0.0f, 3.3f},  {-5.0f, 3.3f, -1.7f}, {-5.0f, -1.7f, 0.1f},
                        {-5.0f, 0.1f, 7.77f}, {5.0f, 0.0f, 3.3f},   {5.0f, 3.3f, -1.7f},
                        {0.0f, -1.7f, 0.1f},  {0.0f, 0.1f, 7.77f}};
  for (const Case& c : cases) {
    GlideRig rig;
    rig.glide.inActive.value = 0.0f;  // jump to the start
    ASSERT_EQ(rig.Run(c.from, 1), c.from);
    rig.glide.inActive.value = 10.0f;
    rig.glide.inConstProp.value = c.constProp;
    const int blocks = rig.BlocksToSettle(c.to, 30000);
    EXPECT_GT(blocks, 100) << c.constProp << " " << c.to << ": glides, no jump";
    EXPECT_EQ(rig.Run(c.to, 50), c.to) << c.constProp << " " << c.to;
  }
}

// Until the single-precision step stalls a glide is exactly the blend of the
// two moves; the block where it would stall (or round past) lands on the target.
TEST(Portamento, GlideFollowsTheBlendUntilItStallsThenLands) {
  for (const float constProp : {-5.0f, -2.0f, 0.0f}) {
    GlideRig rig;
    rig.glide.inConstProp.value = constProp;
    rig.glide.inSignal.value = 2.5f;
    // Maps -5..5 to -0.5..0.5 so that the two weights add up to 1: at -2 the linear move counts
    // 0.3 and the proportional one 0.7.
    const float cp = constProp * 0.2f * 0.5f;
    const float blocks = kRate * 1.0f / static_cast<float>(kBlock);
    // exp(-4.6051702) is 0.01, so one factor of a per block leaves 1% of the distance after 2004.5
    // blocks.
    const auto a = static_cast<float>(std::exp(-4.6051702 / static_cast<double>(blocks)));
    const float b = 1.0f - a;
    float y = 0.0f;
    int glided = 0;
    for (;; ++glided) {
      ASSERT_LT(glided, 30000) << constProp;
      const float l = std::min(y + 1.0f / blocks, 2.5f);
      const float next = (0.5f + cp) * l + (0.5f - cp) * (a * y + b * 2.5f);
      rig.glide.Process(kBlock);
      // The negated test also catches next == y, where the step left is too small to change a
      // float. In the proportional move that happens about 5e-5 V below 2.5 V, because 0.0023 of
      // the distance is added per block and floats there are 2.4e-7 apart. Process has already run
      // for this block, so the check after the loop sees its landing.
      if (!(next > y && next <= 2.5f)) break;  // stalled or past the target
      ASSERT_EQ(rig.glide.outSignal.value, next) << constProp << " block " << glided;
      y = next;
      if (y == 2.5f) break;
    }
    EXPECT_EQ(rig.glide.outSignal.value, 2.5f) << constProp;
    EXPECT_GT(glided, 2000) << constProp;
  }
}

TEST(Portamento, BlendHalfwayMixesBothMoves) {
  GlideRig rig;
  rig.glide.inConstProp.value = 0.0f;
  const float y = rig.Run(1.0f, 1);
  const float n = static_cast<float>(kBlocksPerSecond);
  const float a = static_cast<float>(std::exp(-4.6051702 / static_cast<double>(n)));
  EXPECT_NEAR(y, 0.5f * (1.0f / n) + 0.5f * (1.0f - a), 1e-7f);
}

TEST(Portamento, InactiveOrResetFollowsAtOnce) {
  GlideRig rig;
  rig.glide.inActive.value = 0.0f;
  EXPECT_EQ(rig.Run(4.0f, 1), 4.0f);
  EXPECT_FLOAT_EQ(rig.glide.outActiveLed.value, 9.96f);
  rig.glide.inActive.value = 10.0f;
  const float gliding = rig.Run(-1.0f, 1);
  EXPECT_GT(gliding, -1.0f);
  EXPECT_LT(gliding, 4.0f);
  EXPECT_EQ(rig.glide.outActiveLed.value, 10.0f);

  rig.glide.inReset.value = 10.0f;
  EXPECT_EQ(rig.Run(-1.0f, 1), -1.0f);
  EXPECT_EQ(rig.glide.outResetLed.value, 10.0f);
  EXPECT_NE(rig.Run(6.0f, 1), 6.0f) << "a held reset is no new edge";

  // Reset and a new rate restart from the input.
  rig.glide.Reset();
  EXPECT_EQ(rig.Run(2.0f, 1), 2.0f);
}

TEST(SlewModules, PortsOfBothTypes) {
  RegisterSlewLimiterType();
  RegisterPortamentoType();
  Quorvane::ModuleFactory& registry = Quorvane::ModuleFactory::GetInstance();
  auto* state = new Quorvane::SynthState(44100.0f, 22);
  Quorvane::Module* slew = registry.CreateModule("SlewLimiter", *state);
  Quorvane::Module* glide = registry.CreateModule("Portamento", *state);
  const auto* rate = slew->GetCVInputDesc("inRate");
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->kind, Quorvane::VarInputDesc::kKnob);
  EXPECT_FALSE(rate->hasDefault);
  EXPECT_EQ(rate->minimum, -7.0f);
  EXPECT_EQ(rate->maximum, 3.0f);
  EXPECT_EQ(rate->userValue, -4.0f);
  EXPECT_TRUE(slew->GetCVInputDesc("inUpDown")->hasDefault);
  EXPECT_EQ(slew->GetCVInputDesc("inUpDown")->displayName, "Skew");
  // An unpatched reset rests at 10 V, already high, and so gives no rising edge.
  EXPECT_EQ(slew->GetCVInputDesc("inReset")->userValue, 10.0f);
  EXPECT_TRUE(slew->HasAudioOutput("outLin"));
  EXPECT_TRUE(slew->HasAudioOutput("outExp"));
  EXPECT_TRUE(slew->HasLedOutput("outResetLed"));

  const auto* glideRate = glide->GetCVInputDesc("inRate");
  ASSERT_NE(glideRate, nullptr);
  EXPECT_EQ(glideRate->minimum, -7.643856f);
  EXPECT_EQ(glideRate->maximum, 0.0f);
  EXPECT_EQ(glide->GetCVInputDesc("inConstProp")->userValue, -5.0f);
  EXPECT_EQ(glide->GetCVInputDesc("inConstProp")->displayName, "CstProp");
  EXPECT_EQ(glide->GetCVInputDesc("inActive")->userValue, 10.0f);
  EXPECT_TRUE(glide->HasCVOutput("outSignal"));
  EXPECT_TRUE(glide->HasLedOutput("outActiveLed"));
  EXPECT_TRUE(glide->HasLedOutput("outResetLed"));
  // The modules were created on the state, so its own reference is released last.
  slew->Release();
  glide->Release();
  state->Release();
}

}  // namespace
}  // namespace QuorvaneModules
