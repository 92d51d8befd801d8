/*
 * Checks a noise generator whose random values pass through a high-pass, a low-pass and a gain,
 * once as audio and once as a single control value per block. Seeding makes the output
 * reproducible: tests replay the same generator beside it, or run two sources with one seed and
 * one group of controls changed, so that a difference comes from those controls. Several tests
 * read internal state such as the clock and the filter memories. The last test runs the module in
 * a graph.
 */
#include "modules/sources/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "modules/tests/support/module_harness.h"

namespace {

using QuorvaneModules::NoiseSource;
using QuorvaneModules::NoiseSourceImp;
using Filter = NoiseSourceImp::Filter;

// How many outputs the DSP's generator has taken since it was seeded with seed.
int DrawsSince(std::uint32_t seed, const std::mt19937& generator, int limit) {
  // Steps a second generator from the same seed until its whole state equals the first. 0 means
  // nothing was drawn, -1 that no match came within limit.
  std::mt19937 reference(seed);
  for (int draws = 0; draws <= limit; ++draws) {
    if (reference == generator) return draws;
    reference();
  }
  return -1;
}

TEST(NoiseSourceImp, ClockTicksPerSecond) {
  struct Case {
    float rate;
    std::uint64_t block;
    double ticksPerSecond;
  };
  // 22050 Hz: the increment is limited to 0.95 per sample.
  const Case cases[] = {{44100.0f, 21, 40000.0}, {48000.0f, 48, 40000.0}, {22050.0f, 21, 20947.5}};
  for (const Case& c : cases) {
    NoiseSourceImp noise(c.rate);
    noise.SeedRandomGenerator(5);
    const int blocks = static_cast<int>(c.rate) / static_cast<int>(c.block);  // one second
    for (int b = 0; b < blocks; ++b) noise.Process(c.block);
    // One draw for the first value, one per block for the CV output, the rest are ticks.
    const int draws = DrawsSince(5, noise.random, 50000);
    ASSERT_GT(draws, 0) << c.rate;
    EXPECT_NEAR(draws - 1 - blocks, c.ticksPerSecond, 1.0) << c.rate;
  }
}

TEST(NoiseSourceImp, ImpulseValuesAreUniformWhereTheDrawSucceeds) {
  struct Case {
    std::uint32_t r;
    float probability;
    float value;
  };
  // The draw succeeds when r is below probability x 2^32, and the position of r within that part
  // is spread over -5..5. For 2^28 at 0.25 the bound is 2^30, so the value is 0.25 x 10 - 5 =
  // -2.5. At 0.25, 2^29 succeeds in the middle of the range and 2^30 fails exactly on the bound;
  // both read 0.
  const Case cases[] = {{0u, 1.0f, -5.0f},         {1u << 31, 1.0f, 0.0f},
                        {1u << 30, 1.0f, -2.5f},   {1u << 28, 0.25f, -2.5f},
                        {1u << 29, 0.25f, 0.0f},   {1u << 30, 0.25f, 0.0f},
                        {0xFFFFFFFFu, 0.5f, 0.0f}, {1u << 25, 1.0f / 32, -2.5f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(NoiseSourceImp::ImpulseValue(c.r, c.probability), c.value)
        << c.r << " " << c.probability;
  }
}

TEST(NoiseSourceImp, FirstValuesFollowTheGenerator) {
  // One-sample blocks: the first block draws the value it outputs, then the CV draw.
  NoiseSourceImp noise(44100.0f);
  noise.SeedRandomGenerator(77);
  std::mt19937 reference(77);
  // The clock advances 40000/44100 = 0.907 in this sample, short of a tick, so only the initial
  // value is drawn for audio.
  noise.Process(1);
  // Density 10: 44100^0 and, at a block rate of 44100, the same, in single precision.
  const float audioProbability = std::exp(10.694215f) * 2.2675737e-05f;
  const float cvProbability = std::exp(std::log(44100.0f)) / 44100.0f;
  // This call and the next must stay in this order, the order in which the source draws.
  const float first = NoiseSourceImp::ImpulseValue(reference(), audioProbability);
  const float cv = NoiseSourceImp::ImpulseValue(reference(), cvProbability);

  // Initial controls: high-pass 261.62558 x 2^-5 Hz at Q 1, low-pass bypassed, unity gain.
  const float hp = 261.62558f * std::exp2(-5.0f);
  Filter audio = Filter::Audio();
  audio.SetCoefficients(hp, 1.0f, 44100.0f);
  Filter control = Filter::ControlVoltage();
  // The CV filter's cutoff is the audio cutoff divided by 20. It runs at the block rate, here
  // 44100 Hz because blocks are one sample long.
  control.SetCoefficients(hp / 20.0f, 1.0f, 44100.0f);
  EXPECT_FLOAT_EQ(noise.outNoise.samples[0], first * audio.h);
  EXPECT_FLOAT_EQ(noise.outNoiseCV.value, cv * control.h);
  EXPECT_EQ(noise.outNoise.length, 1);
  EXPECT_EQ(noise.audioLowPass.s2, 0.0f);  // bypassed
}

TEST(NoiseSourceImp, DensityZeroGivesRareImpulses) {
  NoiseSourceImp noise(44100.0f);
  noise.SeedRandomGenerator(3);
  noise.inDensity.value = 0.0f;
  int impulses = 0;
  float previous = 0.0f;
  for (int i = 0; i < 441000; ++i) {  // ten seconds
    noise.Process(1);
    // The value is held until the next tick, so a nonzero value is counted only when it changes.
    // At density 0 about one tick in 44100 succeeds: 400000 ticks give about 9 impulses.
    if (noise.noiseValue != 0.0f && noise.noiseValue != previous) {
      ++impulses;
      EXPECT_GE(noise.noiseValue, -5.0f);
      EXPECT_LT(noise.noiseValue, 5.0f);
    }
    previous = noise.noiseValue;
  }
  // About one every 1.1 s.
  EXPECT_GE(impulses, 3);
  EXPECT_LE(impulses, 20);
}

TEST(NoiseSourceImp, FilterBandsSaturate) {
  Filter audio = Filter::Audio();
  Filter control = Filter::ControlVoltage();
  audio.SetCoefficients(1000.0f, 512.0f, 44100.0f);
  control.SetCoefficients(1000.0f, 512.0f, 44100.0f);
  float audioPeak = 0.0f;
  float controlPeak = 0.0f;
  for (int i = 0; i < 2000; ++i) {
    // A square wave with a period of 40 samples, about 1102 Hz, lies near the 1000 Hz cutoff and
    // drives the bands far beyond their limits. Above 5 the audio band bends towards 10 without
    // reaching it; the CV band is cut off at 5.
    const float x = (i / 20) % 2 == 0 ? 1000.0f : -1000.0f;
    audio.Step(x);
    control.Step(x);
    audioPeak = std::max(audioPeak, std::fabs(audio.band));
    controlPeak = std::max(controlPeak, std::fabs(control.band));
    ASSERT_TRUE(std::isfinite(audio.s1) && std::isfinite(control.s1));
  }
  EXPECT_GT(audioPeak, 5.0f);
  EXPECT_LT(audioPeak, 10.0f);
  EXPECT_EQ(controlPeak, 5.0f);

  // The soft curve is continuous at the threshold: 10 - 25 / band.
  Filter soft = Filter::Audio();
  soft.g = 1.0f, soft.gPlusR = 1.0f, soft.h = 1.0f;
  soft.s1 = 4.0f;
  soft.Step(6.0f);  // hp 2, band 6
  // Band 6 is bent to 5.833. At the threshold of 5 the formula gives 10 - 25/5 = 5, so there is no
  // jump.
  EXPECT_FLOAT_EQ(soft.band, 10.0f - 25.0f / 6.0f);
}

TEST(NoiseSourceImp, OutputLevelLawAndLimit) {
  struct Case {
    float level;
    float gain;
  };
  // Gain is 2 to the power of the level: 2^3.321928 = 10. Level 7 would give 128 and is held at
  // 100. The first block after creation has the full gain at once, without a ramp.
  for (const Case c : {Case{3.321928f, 10.0f}, Case{-3.321928f, 0.1f}, Case{7.0f, 100.0f}}) {
    NoiseSourceImp unity(44100.0f);
    NoiseSourceImp scaled(44100.0f);
    unity.SeedRandomGenerator(8);
    scaled.SeedRandomGenerator(8);
    scaled.inOutputLevel.value = c.level;
    unity.Process(22);
    scaled.Process(22);
    for (int i = 0; i < 22; ++i) {
      EXPECT_NEAR(scaled.outNoise.samples[i], c.gain * unity.outNoise.samples[i],
                  1e-3f * std::fabs(c.gain * unity.outNoise.samples[i]) + 1e-6f)
          << c.level;
    }
    EXPECT_NEAR(scaled.outNoiseCV.value, c.gain * unity.outNoiseCV.value,
                1e-3f * std::fabs(c.gain * unity.outNoiseCV.value));
  }
  // A level change ramps the gain over the next block.
  NoiseSourceImp unity(44100.0f);
  NoiseSourceImp stepped(44100.0f);
  unity.SeedRandomGenerator(9);
  stepped.SeedRandomGenerator(9);
  unity.Process(22);
  stepped.Process(22);
  stepped.inOutputLevel.value = 1.0f;
  unity.Process(22);
  stepped.Process(22);
  for (int i = 0; i < 22; ++i) {
    // Level 1 means gain 2. Sample 0 still has the old gain 1 and sample 21 has 1 + 21/22 = 1.95,
    // so 2 is reached only after this block.
    const float gain = 1.0f + static_cast<float>(i) / 22.0f;
    EXPECT_NEAR(stepped.outNoise.samples[i], gain * unity.outNoise.samples[i],
                1e-4f * std::fabs(unity.outNoise.samples[i]) + 1e-6f);
  }
}

TEST(NoiseSourceImp, LowPassRunsBelowItsBypassCutoff) {
  NoiseSourceImp bypassed(44100.0f);
  NoiseSourceImp filtered(44100.0f);
  bypassed.SeedRandomGenerator(4);
  filtered.SeedRandomGenerator(4);
  filtered.inLowpassFreq.value = 0.0f;  // 261.6 Hz
  filtered.inLowpassQ.value = -0.5f;
  bypassed.Process(22);
  filtered.Process(22);
  EXPECT_EQ(bypassed.audioLowPass.s2, 0.0f);
  EXPECT_NE(filtered.audioLowPass.s2, 0.0f);
  EXPECT_NE(filtered.cvLowPass.s2, 0.0f);  // 13 Hz is below half the block rate
  // Filtered noise moves less from sample to sample.
  float roughBypassed = 0.0f;
  float roughFiltered = 0.0f;
  for (int b = 0; b < 100; ++b) {
    bypassed.Process(22);
    filtered.Process(22);
    for (int i = 1; i < 22; ++i) {
      roughBypassed += std::fabs(bypassed.outNoise.samples[i] - bypassed.outNoise.samples[i - 1]);
      roughFiltered += std::fabs(filtered.outNoise.samples[i] - filtered.outNoise.samples[i - 1]);
    }
  }
  EXPECT_LT(roughFiltered, 0.2f * roughBypassed);
}

TEST(NoiseSourceImp, FailedCVDrawGivesZeroAndLeavesTheFiltersAlone) {
  NoiseSourceImp noise(44100.0f);
  noise.SeedRandomGenerator(11);
  // 2 V is about 1046 Hz, and a twentieth of that, 52 Hz, is under half the block rate of 2004.5
  // Hz. The CV low-pass therefore runs and has a memory to compare.
  noise.inLowpassFreq.value = 2.0f;
  for (int b = 0; b < 20; ++b) noise.Process(22);
  ASSERT_NE(noise.cvHighPass.s1, 0.0f);
  noise.inDensity.value = 0.0f;  // one block in about 2000 draws a value
  int zeros = 0;
  for (int b = 0; b < 300; ++b) {
    const Filter before = noise.cvHighPass;
    const Filter beforeLow = noise.cvLowPass;
    noise.Process(22);
    if (noise.outNoiseCV.value == 0.0f) {
      ++zeros;
      EXPECT_EQ(noise.cvHighPass.s1, before.s1);
      EXPECT_EQ(noise.cvHighPass.s2, before.s2);
      EXPECT_EQ(noise.cvLowPass.s2, beforeLow.s2);
    }
  }
  EXPECT_GT(zeros, 280);
}

TEST(NoiseSourceImp, ResetClearsFiltersAndRestartsTheClock) {
  NoiseSourceImp noise(44100.0f);
  noise.SeedRandomGenerator(6);
  for (int b = 0; b < 10; ++b) noise.Process(22);
  noise.SetSampleRate(48000.0f);
  EXPECT_TRUE(noise.firstBlock);
  noise.Process(1);
  EXPECT_FLOAT_EQ(noise.clockIncrement, 40000.0f / 48000.0f);
  // One increment after a single sample shows that the clock started from 0, not from where the
  // ten blocks left it.
  EXPECT_FLOAT_EQ(noise.clock, 40000.0f / 48000.0f);
  EXPECT_EQ(noise.cvLowPass.s1, 0.0f);  // cleared, and bypassed at these settings
}

TEST(NoiseSource, DeclarationsAndOutputsThroughTheGraph) {
  module_test::ModuleHarness harness;
  auto& noise = harness.Add<NoiseSource>();
  noise.GetImp().SeedRandomGenerator(12);
  struct Knob {
    const char* id;
    const char* name;
    float min, max, def, initial;
  };
  // Frequencies are in octaves around 261.62558 Hz: the high-pass knob runs from 8 Hz to 8 kHz,
  // the low-pass knob from 20 Hz to 20 kHz. Initial values can differ from the defaults and lie
  // outside the range: 6.5 is about 23.7 kHz, above half of 44100 Hz, and leaves the low-pass
  // bypassed at that rate.
  const Knob knobs[] = {{"inDensity", "Density", 0, 10, 10, 10},
                        {"inHighpassFreq", "HP Freq", -5.0313597f, 4.9344244f, -5.0313597f, -5},
                        {"inHighpassQ", "HP Q", -2, 9, -0.5f, 0},
                        {"inLowpassFreq", "LP Freq", -3.7094316f, 6.2563524f, 6.2563524f, 6.5f},
                        {"inLowpassQ", "LP Q", -2, 9, -0.5f, -0.5f},
                        {"inOutputLevel", "Level", -3.321928f, 3.321928f, 0, 0}};
  for (const Knob& k : knobs) {
    const Quorvane::VarInputDesc* desc = noise.GetCVInputDesc(k.id);
    ASSERT_NE(desc, nullptr) << k.id;
    EXPECT_EQ(desc->displayName, k.name);
    EXPECT_EQ(desc->kind, Quorvane::VarInputDesc::kKnob);
    EXPECT_EQ(desc->minimum, k.min);
    EXPECT_EQ(desc->maximum, k.max);
    EXPECT_TRUE(desc->hasDefault);
    EXPECT_EQ(desc->defaultValue, k.def);
    EXPECT_EQ(desc->userValue, k.initial);
  }
  std::vector<float> cv;
  for (int b = 0; b < 4; ++b) {
    harness.RunBlock();
    cv.push_back(*noise.GetCVOutputValue("outNoiseCV"));
    const auto& out = noise.GetImp().outNoise;
    EXPECT_EQ(out.length, 22);
    EXPECT_EQ(out.zeroCount, 0);
    for (int i = 0; i < 22; ++i) EXPECT_LE(std::fabs(out.samples[i]), 10.0f);
  }
  // At density 10 each block draws a new CV value, so neighbouring blocks differ; the fixed seed
  // keeps this repeatable.
  EXPECT_NE(cv[0], cv[1]);
  EXPECT_NE(cv[2], cv[3]);
}

}  // namespace
