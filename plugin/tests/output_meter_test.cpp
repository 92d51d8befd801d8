#include "plugin/output_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr float kRate = 44100.0f;

std::vector<float> Sine(float amplitude, float hertz, int frames) {
  std::vector<float> samples(frames);
  for (int i = 0; i < frames; ++i) {
    samples[i] =
        amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hertz * i / kRate));
  }
  return samples;
}

struct Meter : testing::Test {
  OutputMeter meter;
  Meter() { meter.Init(kRate); }
};

TEST_F(Meter, InitSetsTheCoefficientsForTheRate) {
  const double w = 6.2831853072 / kRate;
  EXPECT_FLOAT_EQ(meter.sides[1].meanSquareCoefficient, static_cast<float>(w / 0.7));
  EXPECT_FLOAT_EQ(meter.sides[0].attack, static_cast<float>(100 * w));
  EXPECT_FLOAT_EQ(meter.sides[0].release, static_cast<float>(0.1 * w));
  EXPECT_EQ(meter.sides[0].referenceLevel, -20.0f);
  EXPECT_EQ(meter.levels[0], -100.0f);
  EXPECT_EQ(meter.levels[1], -100.0f);
}

TEST_F(Meter, AFullScaleSineMetersNear17AndClipsNot) {
  const std::vector<float> sine = Sine(1.0f, 1000.0f, 44100);
  meter.Process(0, sine.data(), sine.size());
  EXPECT_NEAR(meter.levels[0], 17.0f, 0.1f);  // -3 dBFS mean square, 20 above -20 dBFS
  EXPECT_FALSE(meter.clip[0]);
  EXPECT_EQ(meter.levels[1], -100.0f);  // the other side is untouched
}

TEST_F(Meter, SilenceSinksTheLevelButNeverToMinusInfinity) {
  const std::vector<float> silence(44100, 0.0f);
  meter.Process(0, silence.data(), 1);
  EXPECT_NEAR(meter.levels[0], -210.0f, 0.1f);
  meter.Process(0, silence.data(), silence.size());
  EXPECT_TRUE(std::isfinite(meter.levels[0]));
  EXPECT_LT(meter.levels[0], -150.0f);
  EXPECT_EQ(meter.sides[0].peak, 0.0f);
}

// The level after every block is that of the side's mean square at that
// moment, also when silence leaves the mean square at one value for long
// stretches and when sound returns.
TEST_F(Meter, TheLevelFollowsTheMeanSquareThroughSilenceAndBack) {
  std::vector<float> signal = Sine(0.8f, 440.0f, 4410);
  signal.resize(signal.size() + 400000, 0.0f);
  const std::vector<float> again = Sine(0.01f, 440.0f, 2000);
  signal.insert(signal.end(), again.begin(), again.end());
  signal.resize(signal.size() + 400000, 0.0f);
  int unchanged = 0;
  float previous = -1.0f;
  for (size_t i = 0; i < signal.size(); ++i) {
    meter.Process(1, &signal[i], 1);
    const float meanSquare = meter.sides[1].meanSquare;
    const double decibels = 10.0 * std::log10(std::max(static_cast<double>(meanSquare), 1e-23));
    ASSERT_EQ(meter.levels[1], static_cast<float>(std::min(20.0, decibels + 20.0))) << i;
    if (meanSquare == previous) ++unchanged;
    previous = meanSquare;
  }
  // Silence did settle the mean square.
  EXPECT_GT(unchanged, 100000);
}

TEST_F(Meter, TheLevelStopsAtPlus20) {
  const std::vector<float> loud(44100, 3.0f);
  meter.Process(0, loud.data(), loud.size());
  EXPECT_EQ(meter.levels[0], 20.0f);
}

TEST_F(Meter, OneFullScaleSampleRaisesThePeakByHalfTheAttack) {
  const float one = 1.0f;
  meter.Process(0, &one, 1);
  EXPECT_FLOAT_EQ(meter.sides[0].peak, meter.sides[0].attack * 0.5f);
  EXPECT_FALSE(meter.clip[0]);
}

TEST_F(Meter, SustainedFullScaleNearsOneWithoutClipping) {
  const std::vector<float> level(441000, 1.0f);
  meter.Process(0, level.data(), level.size());
  EXPECT_GT(meter.sides[0].peak, 0.999f);
  EXPECT_FALSE(meter.clip[0]);
}

TEST_F(Meter, SustainedLevelAboveOneClipsAfterAbout7Ms) {
  const float sample = 1.01f;
  int clippedAt = -1;
  for (int i = 0; i < 4410 && clippedAt < 0; ++i) {
    meter.Process(1, &sample, 1);
    if (meter.clip[1]) clippedAt = i;
  }
  EXPECT_GT(clippedAt, 0.006 * kRate);
  EXPECT_LT(clippedAt, 0.008 * kRate);
}

TEST(Clipping, SoftAndHardCurves) {
  struct Case {
    float in, soft, hard;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f},         {0.5f, 0.5f, 0.5f},
      {0.7f, 0.7f, 0.7f},         {-0.7f, -0.7f, -0.7f},
      {2.0f, 0.97946f, 0.99999f}, {-2.0f, -0.97946f, -0.99999f},
      {1.5f, 0.95549f, 0.99999f}, {-1.5f, -0.95549f, -0.99999f},
      {1000.0f, 1.0f, 0.99999f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_NEAR(SoftClip(c.in), c.soft, 1e-4f);
    EXPECT_LE(std::fabs(SoftClip(c.in)), 1.0f);
    EXPECT_EQ(HardClip(c.in), c.hard);
  }
  // Slope 1 where the curve meets the line.
  EXPECT_NEAR((SoftClip(0.7001f) - SoftClip(0.7f)) / 0.0001f, 1.0f, 1e-2f);
}

struct Stage : testing::Test {
  OutputStage stage;
  DSPAtomicSlots slots{};
  std::vector<float> left, right;

  Stage() { stage.Init(kRate); }
  void Run(float level, int frames) {
    left.assign(frames, level);
    right.assign(frames, -level * 0.5f);
    stage.Process(left.data(), right.data(), frames, slots);
  }
};

TEST_F(Stage, DefaultMeterFillsTheSlotsThenTheOutputsAreLimited) {
  slots[kSlotSlowOutputLevel].store(5.0f);
  Run(1.5f, 4410);
  OutputMeter reference;
  reference.Init(kRate);
  reference.Process(0, std::vector<float>(4410, 1.5f).data(), 4410);
  reference.Process(1, std::vector<float>(4410, -0.75f).data(), 4410);
  EXPECT_EQ(stage.ReadLevel(0, slots), reference.levels[0]);
  EXPECT_EQ(stage.ReadLevel(1, slots), reference.levels[1]);
  EXPECT_EQ(stage.ReadLevel(0, slots), 20.0f);
  // Metered before limiting: the left side clipped, the right did not.
  EXPECT_EQ(slots[kSlotClipIndicator].load(), 1.0f);
  EXPECT_EQ(slots[kSlotClipIndicator + 1].load(), 0.0f);
  EXPECT_EQ(slots[kSlotSlowOutputLevel].load(), 0.0f);
  EXPECT_EQ(left.back(), 0.99999f);
  EXPECT_EQ(right.back(), -0.75f);

  // The indicator holds its maximum until a script resets it.
  Run(0.0f, 4410);
  EXPECT_EQ(slots[kSlotClipIndicator].load(), 1.0f);
  slots[kSlotClipIndicator].store(0.0f);
  Run(0.0f, 44100);  // the peak falls slowly (0.1 w per sample) below 1
  EXPECT_EQ(slots[kSlotClipIndicator].load(), 0.0f);
}

// A level slot written by a script holds that value until the next block;
// the legacy meter's levels are the slots themselves.
TEST_F(Stage, AWrittenLevelSlotHoldsUntilTheNextBlockAndTheLegacyMeterWritesTheSlots) {
  Run(0.5f, 441);
  const float left0 = stage.ReadLevel(0, slots);
  const float right0 = stage.ReadLevel(1, slots);
  slots[kSlotOutputLevel].store(5.0f);
  stage.LevelSlotWritten(0);
  EXPECT_EQ(stage.ReadLevel(0, slots), 5.0f);
  EXPECT_EQ(stage.ReadLevel(1, slots), right0);
  Run(0.5f, 1);
  EXPECT_GT(stage.ReadLevel(0, slots), left0);
  EXPECT_NE(stage.ReadLevel(0, slots), 5.0f);

  stage.legacyMeter = true;
  Run(0.5f, 441);
  for (int side = 0; side < 2; ++side)
    EXPECT_EQ(stage.ReadLevel(side, slots), slots[kSlotOutputLevel + side].load()) << side;
  EXPECT_LT(stage.ReadLevel(0, slots), 1.0f);  // a mean square, not decibels
  stage.legacyMeter = false;
  Run(0.5f, 1);
  EXPECT_GT(stage.ReadLevel(0, slots), 1.0f);  // decibels again
}

TEST_F(Stage, SoftClippingBendsTheOutputs) {
  stage.softClipping = true;
  Run(2.0f, 16);
  EXPECT_NEAR(left[0], 0.97946f, 1e-4f);
  EXPECT_NEAR(right[0], -0.87344f, 1e-4f);  // -1.0 lies beyond 0.7 and is bent too
}

TEST_F(Stage, LegacyMeterReportsMeanSquaresAndSlowLevels) {
  stage.legacyMeter = true;
  Run(0.5f, 4410);  // 0.1 s: the 0.01 s followers settle, the 4 s ones barely move
  EXPECT_NEAR(slots[kSlotOutputLevel].load(), 0.25f, 1e-3f);
  EXPECT_NEAR(slots[kSlotOutputLevel + 1].load(), 0.0625f, 1e-3f);
  const float slow = slots[kSlotSlowOutputLevel].load();
  EXPECT_GT(slow, 0.0f);
  EXPECT_LT(slow, 0.05f);
  EXPECT_EQ(slots[kSlotClipIndicator].load(), 0.5f);  // the block peak
  EXPECT_EQ(slots[kSlotClipIndicator + 1].load(), 0.25f);
  Run(0.5f, 44100 * 8);
  EXPECT_GT(slots[kSlotSlowOutputLevel].load(), 0.24f);
}

// Runs left and right through a default stage in blocks of the given size
// and checks every block against the plain reference: the meter given each
// side's whole block after the samples that are not numbers were silenced,
// then the limiting curve. Bit for bit: samples, followers, levels and clip
// flags. Returns the stage's clip indicators (left, right).
std::array<float, 2> ExpectStageMatchesTheReference(const std::vector<float>& leftSignal,
                                                    const std::vector<float>& rightSignal,
                                                    bool soft, size_t block) {
  SCOPED_TRACE(testing::Message() << (soft ? "soft" : "hard") << " clipping, blocks of " << block);
  OutputStage stage;
  stage.Init(kRate);
  stage.softClipping = soft;
  OutputMeter reference;
  reference.Init(kRate);
  DSPAtomicSlots slots{};
  const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (size_t start = 0; start < leftSignal.size(); start += block) {
    const size_t n = std::min(leftSignal.size() - start, block);
    std::vector<float> l(leftSignal.begin() + start, leftSignal.begin() + start + n);
    std::vector<float> r(rightSignal.begin() + start, rightSignal.begin() + start + n);
    std::vector<float> expectedL = l, expectedR = r;
    for (std::vector<float>* side : {&expectedL, &expectedR})
      for (float& x : *side)
        if (std::isnan(x)) x = 0.0f;
    reference.Process(0, expectedL.data(), static_cast<uint32_t>(n));
    reference.Process(1, expectedR.data(), static_cast<uint32_t>(n));
    for (std::vector<float>* side : {&expectedL, &expectedR})
      for (float& x : *side) x = soft ? SoftClip(x) : HardClip(x);

    stage.Process(l.data(), r.data(), static_cast<uint32_t>(n), slots);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(same(l[i], expectedL[i])) << start + i << ": " << l[i] << " " << expectedL[i];
      EXPECT_TRUE(same(r[i], expectedR[i])) << start + i << ": " << r[i] << " " << expectedR[i];
    }
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(stage.meter.clip[side], reference.clip[side]) << start;
      EXPECT_TRUE(same(stage.meter.sides[side].meanSquare, reference.sides[side].meanSquare))
          << start;
      EXPECT_TRUE(same(stage.meter.sides[side].peak, reference.sides[side].peak)) << start;
      EXPECT_TRUE(
          same(stage.meter.sides[side].peakAccumulator, reference.sides[side].peakAccumulator))
          << start;
      EXPECT_TRUE(same(stage.ReadLevel(side, slots), reference.levels[side])) << start;
    }
    if (testing::Test::HasFailure()) break;
  }
  return {slots[kSlotClipIndicator].load(), slots[kSlotClipIndicator + 1].load()};
}

// The default stage measures both sides in one pass: the same levels, peaks
// and samples as the meter does side by side.
TEST_F(Stage, OnePassOverBothSidesMetersAsTheMeterDoesThenLimits) {
  std::vector<float> signal = Sine(1.6f, 997.0f, 3000);
  for (size_t i = 0; i < signal.size(); i += 37)
    signal[i] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> other(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) other[i] = -0.5f * signal[(i * 3) % signal.size()];
  for (const bool soft : {false, true}) {
    for (const size_t block : {1, 7, 512}) {
      const std::array<float, 2> clip = ExpectStageMatchesTheReference(signal, other, soft, block);
      // Full-scale peaks beyond 1 were seen on the left only.
      EXPECT_EQ(clip[0], 1.0f);
      EXPECT_EQ(clip[1], 0.0f);
    }
  }
}

// Random levels from silence to far beyond full scale, mixed with the values
// where the meter and the curves change course, and what a host must never
// get: not-a-number, infinities, negative zero, subnormals.
TEST_F(Stage, RandomAndEdgeSamplesMeterAndLimitAsThePlainReference) {
  const float edges[] = {0.0f,
                         -0.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::max(),
                         -std::numeric_limits<float>::max(),
                         1.0f,
                         -1.0f,
                         0.99999f,
                         -0.99999f,
                         0.7f,
                         -0.7f,
                         3.0f,
                         -3.0f,
                         1e-12f};
  std::mt19937 random(64);
  std::uniform_real_distribution<float> level(-4.0f, 4.0f);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<size_t> edge(0, std::size(edges) - 1);
  const auto draw = [&] {
    switch (pick(random)) {
      case 0:
        return edges[edge(random)];
      case 1:
        return level(random) * 1e-3f;
      default:
        return level(random);
    }
  };
  std::vector<float> leftSamples(5000), rightSamples(5000);
  for (size_t i = 0; i < leftSamples.size(); ++i) {
    leftSamples[i] = draw();
    rightSamples[i] = draw();
  }
  // A stretch of full scale and one of silence let the peak rise and fall.
  std::fill(leftSamples.begin() + 1000, leftSamples.begin() + 2000, 1.0f);
  std::fill(rightSamples.begin() + 1000, rightSamples.begin() + 2000, -1.5f);
  std::fill(leftSamples.begin() + 3000, leftSamples.begin() + 4000, -0.0f);
  std::fill(rightSamples.begin() + 3000, rightSamples.begin() + 4000, 0.0f);
  for (const bool soft : {false, true}) {
    for (const size_t block : {1, 3, 4, 5, 64, 512}) {
      ExpectStageMatchesTheReference(leftSamples, rightSamples, soft, block);
    }
  }
}

TEST_F(Stage, NonFiniteSamplesNeverReachTheHostNorStallTheMeter) {
  left.assign(8, std::numeric_limits<float>::quiet_NaN());
  right.assign(8, std::numeric_limits<float>::infinity());
  stage.Process(left.data(), right.data(), 8, slots);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(left[i], 0.0f);
    EXPECT_EQ(right[i], 0.99999f);
  }
  EXPECT_TRUE(std::isfinite(stage.ReadLevel(0, slots)));
  EXPECT_TRUE(std::isfinite(stage.ReadLevel(1, slots)));
  EXPECT_LT(stage.ReadLevel(0, slots), -100.0f);  // silenced
}

}  // namespace
