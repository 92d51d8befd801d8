/*
 * Checks the reverb DSP from its derived lengths and coefficients up to its output samples. The
 * prime lookup is tested first because the delay line lengths come from it. ReverbRig feeds
 * signals block by block, while ReferenceNetwork recomputes the same network sample by sample with
 * lengths and coefficients read back from the DSP; it therefore proves the signal path, and the
 * formula tests prove the derivation. Inputs take effect when a block is processed, so a test sets
 * them, calls Process and then reads the results, and a ReferenceNetwork is built after the first
 * block.
 */
#include "modules/processors/output_reverb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "modules/tests/support/beside_reference.h"

namespace QuorvaneModules {
namespace {

// Also the engine's block at 44100 Hz: 44100 x 0.0005 = 22.05, cut to 22.
constexpr std::uint64_t kBlock = 22;

// Trial division, independent of the lookup table it checks. The largest argument here is 199999,
// so d stops at 447 and d * d cannot overflow.
bool IsPrime(std::int32_t n) {
  if (n < 2) return false;
  for (std::int32_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

TEST(PrimeLookupTest, LargestPrimeNotAbove) {
  struct Case {
    std::int32_t n;
    std::int32_t prime;
  };
  // Inputs below 2 have no prime at or below them and give 2. 199998 falls back to 199967, the
  // neighbour of the table's last prime.
  const Case cases[] = {{573, 571}, {571, 571}, {0, 2},  {1, 2},           {2, 2},
                        {3, 3},     {4, 3},     {-7, 2}, {199998, 199967}, {199999, 199999}};
  for (const Case c : cases) {
    // The captured text must be empty: values inside the table's range, and those below 2, give no
    // warning.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TryToFindFirstPrimeBelowOrEqual(c.n), c.prime) << c.n;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.n;
  }
}

TEST(PrimeLookupTest, AgreesWithTrialDivision) {
  std::int32_t largest = 2;
  // Keeps the running answer: at n = 4 largest is still 3, at n = 5 it becomes 5. ASSERT stops at
  // the first wrong n instead of printing thousands.
  for (std::int32_t n = 2; n <= 20000; ++n) {
    if (IsPrime(n)) largest = n;
    ASSERT_EQ(TryToFindFirstPrimeBelowOrEqual(n), largest) << n;
  }
  EXPECT_TRUE(IsPrime(199999));
  EXPECT_TRUE(IsPrime(199967));
}

TEST(PrimeLookupTest, ValuesAboveTheTableWarn) {
  // The first value past the table's last prime and the largest possible one; both are held at
  // 199999 and named in the warning.
  for (const std::int32_t n : {200000, std::numeric_limits<std::int32_t>::max()}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(TryToFindFirstPrimeBelowOrEqual(n), 199999);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: called TryToFindFirstPrimeBelowOrEqual with a value larger than the "
              "maximum prime in the lookup table: " +
                  std::to_string(n) + "\n");
  }
}

// A reverb DSP with the values the module gives its hidden inputs.
struct ReverbRig {
  // Decay and the high-frequency ratio keep the DSP's own initial values, which the decay test
  // relies on. Size 3.3333333 gives factor 1, and mix 0 starts the rig dry.
  explicit ReverbRig(float rate) : reverb(rate) {
    reverb.inSize.value = 3.3333333f;
    reverb.inDiffusion.value = 7.9032259f;
    reverb.inLowFreqCutoff.value = -2.1244693f;
    reverb.inMix.value = 0.0f;
  }

  // Runs the left and right signals through in blocks of 22; returns both outputs.
  std::pair<std::vector<float>, std::vector<float>> Feed(std::vector<float> left,
                                                         std::vector<float> right) {
    std::vector<float> outL(left.size()), outR(left.size());
    // The last block may be short: 2400 samples run as 109 blocks of 22 and one of 2. Only left's
    // length is looked at, so right must be at least as long.
    for (std::size_t start = 0; start < left.size(); start += kBlock) {
      const std::uint64_t n = std::min<std::uint64_t>(kBlock, left.size() - start);
      // The pointers lead into this call's own copies of the signals and hold only until Feed
      // returns; a later Process needs them set again.
      reverb.inAudioLeft.data = left.data() + start;
      reverb.inAudioRight.data = right.data() + start;
      reverb.Process(n);
      std::copy_n(reverb.outAudioLeft.samples, n, outL.begin() + start);
      std::copy_n(reverb.outAudioRight.samples, n, outR.begin() + start);
    }
    return {outL, outR};
  }

  StandardReverbImp reverb;
};

TEST(OutputReverbTest, NewInstanceIsDry) {
  ReverbRig rig(44100.0f);
  std::vector<float> left(2200), right(2200);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = std::sin(0.05f * static_cast<float>(i));
    right[i] = (i % 7 == 0) ? 1.0f : -0.25f;
  }
  const auto [outL, outR] = rig.Feed(left, right);
  // Exact equality, not a tolerance: at wet 0 the output must be the input itself, with nothing
  // added by the running network.
  EXPECT_EQ(outL, left);
  EXPECT_EQ(outR, right);
}

TEST(OutputReverbTest, LineLengthsAt44100And48000) {
  struct Case {
    float rate;
    std::uint32_t buffer;
    std::array<std::int32_t, 2> early;
    std::array<std::int32_t, 4> lines;
    std::array<std::int32_t, 4> allpasses;
  };
  const Case cases[] = {
      {44100.0f, 16384, {571, 919}, {2579, 3061, 3643, 4337}, {257, 337, 631, 883}},
      {48000.0f, 16384, {619, 997}, {2803, 3331, 3967, 4703}, {277, 367, 683, 953}},
  };
  for (const Case& c : cases) {
    ReverbRig rig(c.rate);
    // The lengths are derived while a block is processed, so one is run before they are read.
    rig.reverb.Process(kBlock);
    EXPECT_EQ(rig.reverb.SizeFactor(), 1.0f);
    EXPECT_EQ(rig.reverb.BufferLength(), c.buffer) << c.rate;
    for (int tap = 0; tap < 2; ++tap) EXPECT_EQ(rig.reverb.EarlyTapLength(tap), c.early[tap]);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(rig.reverb.LineLength(k), c.lines[k]) << c.rate << " line " << k;
      EXPECT_EQ(rig.reverb.AllpassLength(k), c.allpasses[k]) << c.rate << " all-pass " << k;
    }
  }
  EXPECT_EQ(StandardReverbImp(96000.0f).BufferLength(), 32768u);
}

TEST(OutputReverbTest, EarlyReflectionsOfALeftImpulse) {
  ReverbRig rig(44100.0f);
  // Mix 10 is a wet gain of 1. The first block starts at its own wet level instead of ramping up
  // from 0.
  rig.reverb.inMix.value = 10.0f;
  std::vector<float> left(2400, 0.0f);
  left[0] = 1.0f;
  const auto [outL, outR] = rig.Feed(left, std::vector<float>(left.size(), 0.0f));

  EXPECT_FLOAT_EQ(outL[0], 1.0f);
  // The left taps have gains 0.8 and 0.4 at the two early lengths, 571 and 919. They read the left
  // input alone, so the right output shows no reflection.
  EXPECT_FLOAT_EQ(outL[571], 0.8f);
  EXPECT_FLOAT_EQ(outL[919], 0.4f);
  for (std::size_t i = 1; i < 2322; ++i) {
    if (i == 571 || i == 919) continue;
    ASSERT_LT(std::fabs(outL[i]), 1e-12f) << i;
    ASSERT_LT(std::fabs(outR[i]), 1e-12f) << i;
  }
  // The lines answer first through line 0's all-pass: L0 - F0 samples later.
  EXPECT_GT(std::fabs(outL[2322]), 1e-3f);
  EXPECT_GT(std::fabs(outR[2322]), 1e-3f);
}

TEST(OutputReverbTest, SizeMapping) {
  struct Case {
    float size;
    float factor;
  };
  // The size picks one of four steps, with no blending between them, and a threshold belongs to
  // the upper step: 4.9999 gives 1, 5.0 gives 1.5. NaN lands on the smallest factor, infinity on
  // the largest.
  const Case cases[] = {{2.4f, 0.65f},
                        {2.5f, 1.0f},
                        {4.9999f, 1.0f},
                        {5.0f, 1.5f},
                        {7.5f, 2.0f},
                        {100.0f, 2.0f},
                        {-1.0f, 0.65f},
                        {std::numeric_limits<float>::quiet_NaN(), 0.65f},
                        {std::numeric_limits<float>::infinity(), 2.0f}};
  for (const Case c : cases) {
    ReverbRig rig(44100.0f);
    rig.reverb.inSize.value = c.size;
    rig.reverb.Process(kBlock);
    EXPECT_EQ(rig.reverb.SizeFactor(), c.factor) << c.size;
    // Lines scale with the factor; the all-passes do not.
    EXPECT_EQ(rig.reverb.LineLength(3), TryToFindFirstPrimeBelowOrEqual(static_cast<std::int32_t>(
                                            0.09834467f * 44100.0f * c.factor)));
    EXPECT_EQ(rig.reverb.AllpassLength(3), 883);
  }
}

TEST(OutputReverbTest, AllpassCoefficientScalesWithSize) {
  ReverbRig rig(44100.0f);
  rig.reverb.Process(kBlock);
  EXPECT_NEAR(rig.reverb.AllpassCoefficient(), -0.5f, 1e-6f);
  rig.reverb.inSize.value = 8.0f;  // factor 2
  // The new size reaches the coefficient only through another block.
  rig.reverb.Process(kBlock);
  // Both expected values fit -(0.5^(1 / factor)): 0.5 at factor 1 and its square root at factor 2.
  EXPECT_NEAR(rig.reverb.AllpassCoefficient(), -0.70710678f, 1e-6f);
}

TEST(OutputReverbTest, DecayGainsAndDamping) {
  ReverbRig rig(44100.0f);
  rig.reverb.Process(kBlock);
  // Decay 3.8968291 at factor 1 is a reverberation time of 1 s: each line
  // loses 60 dB per 44100 samples of travel.
  EXPECT_NEAR(rig.reverb.LoopGain(3), 0.50695f, 1e-5f);
  for (int k = 0; k < 4; ++k) {
    const double g = std::pow(10.0, -3.0 * rig.reverb.LineLength(k) / 44100.0);
    EXPECT_NEAR(rig.reverb.LoopGain(k), g, 1e-5) << k;
    // Damping filter Z = a Y - b Z: gain g at 0 Hz; at Nyquist g x g^p with
    // the high ratio 0.25, p = (1 - 0.25) / 0.25 = 3.
    const double a = rig.reverb.DampingA(k);
    const double b = rig.reverb.DampingB(k);
    EXPECT_NEAR(a / (1.0 + b), g, 1e-5) << k;
    EXPECT_NEAR(a / (1.0 - b), std::pow(g, 4.0), 1e-5) << k;
  }

  // Longer decay, longer time; a knob change is picked up at the next block.
  rig.reverb.inDecay.value = 10.0f;
  rig.reverb.Process(kBlock);
  // In samples: 2^3.3923 is 10.5, times 0.4 is 4.2 s. The same law gives 2.5 x 0.4 = 1 s at the
  // initial decay.
  const double t60 = 0.4 * std::exp2(0.33923173 * 10.0) * 44100.0;
  EXPECT_NEAR(rig.reverb.LoopGain(3), std::pow(10.0, -3.0 * 4337 / t60), 1e-5);

  // High-pass of the line outputs at 60 Hz on the 261.6 Hz scale.
  const double expected = 1.0 / (std::exp2(-2.1244693) * 1622.0785 / 44100.0 + 1.0);
  EXPECT_NEAR(rig.reverb.HighPassCoefficient(), expected, 1e-6);
}

TEST(OutputReverbTest, TailDecaysAndResetSilencesIt) {
  ReverbRig rig(44100.0f);
  rig.reverb.inMix.value = 10.0f;
  std::vector<float> left(44100, 0.0f);
  left[0] = 1.0f;
  const auto [outL, outR] = rig.Feed(left, std::vector<float>(left.size(), 0.0f));
  double early = 0.0, late = 0.0;
  // Two windows of 4410 samples, a tenth of a second each; the first opens where the lines first
  // answer.
  for (std::size_t i = 2322; i < 6732; ++i) early += outL[i] * outL[i];
  for (std::size_t i = 39690; i < 44100; ++i) late += outL[i] * outL[i];
  EXPECT_GT(early, 0.0);
  // About a second later the tail is roughly 60 dB down.
  EXPECT_LT(late, early * 1e-4);

  rig.reverb.Reset();
  // The input is silent, so a sound heard now could only be left over from before the reset.
  const auto [afterL, afterR] =
      rig.Feed(std::vector<float>(2200, 0.0f), std::vector<float>(2200, 0.0f));
  for (std::size_t i = 0; i < afterL.size(); ++i) ASSERT_LT(std::fabs(afterL[i]), 1e-12f) << i;
}

// Decay and high-frequency damping at the ends of their knobs' ranges.
struct DecaySetting {
  float decay;
  // A higher value damps more: 0 gives a high-frequency ratio of 0.5, 10 gives 0.05.
  float high;
};
// The initial values first, then the longest decay (4.2 s) with the least and the most damping,
// then the shortest decay (0.4 s) with the least damping.
constexpr DecaySetting kExtremeSettings[] = {
    {3.8968291f, 3.0103f}, {10.0f, 0.0f}, {10.0f, 10.0f}, {0.0f, 0.0f}};

TEST(OutputReverbTest, StableForAMinuteBelow44100) {
  for (const float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 32000.0f}) {
    for (const DecaySetting setting : kExtremeSettings) {
      SCOPED_TRACE(testing::Message()
                   << rate << " Hz, decay " << setting.decay << ", high " << setting.high);
      ReverbRig rig(rate);
      rig.reverb.inMix.value = 10.0f;
      rig.reverb.inDecay.value = setting.decay;
      rig.reverb.inHighFreqDecayRatio.value = setting.high;
      // The engine's block size at this rate; half a second of a loud,
      // bright signal, then silence for the rest of the minute.
      const auto block = static_cast<std::uint64_t>(rate * 0.0005f);
      const auto total = static_cast<std::uint64_t>(60.0f * rate);
      const auto burst = static_cast<std::uint64_t>(0.5f * rate);
      std::vector<float> left(block), right(block);
      std::uint32_t noise = 12345;
      float peak = 0.0f;
      float lastSecondPeak = 0.0f;
      for (std::uint64_t start = 0; start < total; start += block) {
        for (std::uint64_t i = 0; i < block; ++i) {
          // A linear congruential generator: the unsigned product wraps by definition, and the
          // fixed seed gives the same signal in every run.
          noise = noise * 1664525u + 1013904223u;
          const bool sounding = start + i < burst;
          // The upper 24 bits fit a float exactly; divided by 2^23 and shifted by 1 they cover -1
          // up to just below 1.
          left[i] = sounding ? static_cast<float>(noise >> 8) / 8388608.0f - 1.0f : 0.0f;
          right[i] = sounding ? ((start + i) % 2 == 0 ? 1.0f : -1.0f) : 0.0f;  // Nyquist
        }
        rig.reverb.inAudioLeft.data = left.data();
        rig.reverb.inAudioRight.data = right.data();
        rig.reverb.Process(block);
        for (std::uint64_t i = 0; i < block; ++i) {
          const float level = std::max(std::fabs(rig.reverb.outAudioLeft.samples[i]),
                                       std::fabs(rig.reverb.outAudioRight.samples[i]));
          ASSERT_TRUE(std::isfinite(level)) << "sample " << start + i;
          peak = std::max(peak, level);
          // True from second 59 on, written as a sum so that nothing is subtracted from an
          // unsigned count.
          if (start + i + static_cast<std::uint64_t>(rate) >= total)
            lastSecondPeak = std::max(lastSecondPeak, level);
        }
      }
      EXPECT_LT(peak, 50.0f);
      // The burst ended 58.5 s before this window. Even a 4.2 s decay has fallen by over 800 dB by
      // then, so a level above the bound means that the loop sustains itself.
      EXPECT_LT(lastSecondPeak, 1e-4f) << "the tail dies away";
    }
  }
}

TEST(OutputReverbTest, DampingKeepsTheLoopGainBelowOneBelow44100) {
  // 44099 sits directly under the rate from which the next test expects the plain rate-scaled law.
  for (const float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 32000.0f, 44099.0f}) {
    for (const DecaySetting setting : kExtremeSettings) {
      ReverbRig rig(rate);
      rig.reverb.inDecay.value = setting.decay;
      rig.reverb.inHighFreqDecayRatio.value = setting.high;
      rig.reverb.Process(static_cast<std::uint64_t>(rate * 0.0005f));
      for (int k = 0; k < 4; ++k) {
        // Z = a Y - b Z has its largest gain a / (1 - |b|), at 0 Hz or at
        // the Nyquist frequency; it must stay below 1 and never turn a
        // decay into a lift.
        const double a = rig.reverb.DampingA(k);
        const double b = rig.reverb.DampingB(k);
        EXPECT_LT(a / (1.0 - std::fabs(b)), 1.0) << rate << " Hz, line " << k;
        // LoopGain is the intended gain at 0 Hz. The factor of 1 + 1e-6 allows for the rounding of
        // a and b to float.
        EXPECT_LE(a / (1.0 - std::fabs(b)), rig.reverb.LoopGain(k) * (1.0 + 1e-6))
            << rate << " Hz, line " << k;
      }
    }
  }
}

TEST(OutputReverbTest, DampingCoefficientsFrom44100UpFollowTheRateScaledLaw) {
  // c = (44100 / rate) x 2 h / (1 + h), h = g^p, as ever: bit for bit.
  for (const float rate : {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
    for (const DecaySetting setting : kExtremeSettings) {
      ReverbRig rig(rate);
      rig.reverb.inDecay.value = setting.decay;
      rig.reverb.inHighFreqDecayRatio.value = setting.high;
      rig.reverb.Process(static_cast<std::uint64_t>(rate * 0.0005f));
      // The results are compared for equality, so the order of the products and the mix of float
      // and double are part of the expectation; regrouping them can change the last bit.
      const float t60 = 0.4f * rate * 1.0f * std::exp2(0.33923173f * setting.decay) * 1.0f;
      const float ratio = 0.5f * std::exp2(-0.3321928f * setting.high);
      const double p = (1.0 - static_cast<double>(ratio)) / static_cast<double>(ratio);
      for (int k = 0; k < 4; ++k) {
        // 3.3219 is log2(10): it turns the power of ten, -3 x length / t60, into an exponent for
        // exp2.
        const float exponent =
            3.321928094887362f * (-3.0f * static_cast<float>(rig.reverb.LineLength(k)) / t60);
        const double g = std::exp2(static_cast<double>(exponent));
        const double h = std::pow(g, p);
        // At 88200 Hz the rate factor is 0.5, so c, and with it DampingA, is half of what the same
        // g and h give at 44100 Hz.
        const double c = 44100.0 / static_cast<double>(rate) * 2.0 * h / (1.0 + h);
        EXPECT_EQ(rig.reverb.DampingA(k), static_cast<float>(g * c)) << rate << " Hz, line " << k;
        EXPECT_EQ(rig.reverb.DampingB(k), static_cast<float>(c - 1.0)) << rate << " Hz, line " << k;
      }
    }
  }
}

TEST(OutputReverbTest, NonFiniteInputIsSilenceAndTheNetworkRecovers) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  ReverbRig rig(44100.0f);
  rig.reverb.inMix.value = 10.0f;
  std::vector<float> left(4410, 0.0f), right(4410, 0.0f);
  left[0] = 1.0f;
  const auto [cleanL, cleanR] = rig.Feed(left, right);

  // The same impulse with a NaN and infinities beside it: the bad samples
  // count as silence, dry and wet, so everything else is as before.
  ReverbRig dirty(44100.0f);
  dirty.reverb.inMix.value = 10.0f;
  std::vector<float> badLeft = left, badRight = right;
  // Samples 5 and 7 fall in the first block, 30 in the second, so bad input is met both at the
  // start and in a network already running.
  badLeft[5] = kNaN;
  badRight[7] = kInf;
  badLeft[30] = -kInf;
  const auto [outL, outR] = dirty.Feed(badLeft, badRight);
  EXPECT_EQ(outL, cleanL);
  EXPECT_EQ(outR, cleanR);

  // Coefficients that are not finite (a damping knob far out of range) make
  // the network non-finite; set back, it is finite again after one block.
  dirty.reverb.inHighFreqDecayRatio.value = -1e30f;
  dirty.Feed(left, right);
  dirty.reverb.inHighFreqDecayRatio.value = 3.0103f;
  const auto [afterL, afterR] = dirty.Feed(left, right);
  // Skips the first block after the knob is set back, which is the one allowed for the recovery.
  for (std::size_t i = kBlock; i < afterL.size(); ++i) {
    ASSERT_TRUE(std::isfinite(afterL[i]) && std::isfinite(afterR[i])) << i;
  }
}

// The network one sample at a time, every position wrapped, with the lengths
// and coefficients the DSP derived: the DSP's output must match it bit for
// bit, however it groups the work.
class ReferenceNetwork {
 public:
  // Build it after the DSP's first block, when the lengths exist, and before feeding it any
  // sample. Sample reads the coefficients from dsp each time, so dsp must outlive this object.
  explicit ReferenceNetwork(const StandardReverbImp& dsp) : dsp_(dsp) {
    const std::uint32_t length = dsp.BufferLength();
    // Masking replaces a modulo and works because the buffer length is a power of two: 16384 gives
    // 16383.
    mask_ = length - 1;
    early_.assign(length, 0.0f);
    for (auto& line : lines_) line.assign(length, 0.0f);
    const auto a0 = static_cast<std::uint32_t>(dsp.EarlyTapLength(0));
    const auto a1 = static_cast<std::uint32_t>(dsp.EarlyTapLength(1));
    // The early buffer holds left and right interleaved, two floats per sample. With lengths 571
    // and 919, writing starts at 1838 and tap 1 at 696, which is 2 x 571 behind; tap 2 starts at
    // 0, 2 x 919 behind.
    earlyWrite_ = 2 * a1;
    earlyTap1_ = 2 * (a1 - a0);
    for (int k = 0; k < 4; ++k) {
      lineWrite_[k] = static_cast<std::uint32_t>(dsp.LineLength(k));
      allpass_[k] = lineWrite_[k] - static_cast<std::uint32_t>(dsp.AllpassLength(k));
    }
  }

  void Sample(float u, float v, float wet, float& outL, float& outR) {
    const float n = dsp_.AllpassCoefficient();
    const float c = dsp_.HighPassCoefficient();
    early_[earlyWrite_ & mask_] = u;
    early_[(earlyWrite_ + 1) & mask_] = v;
    const float e1L = 0.8f * early_[earlyTap1_ & mask_];
    const float e1R = 0.6f * early_[(earlyTap1_ + 1) & mask_];
    const float e2L = 0.4f * early_[earlyTap2_ & mask_];
    const float e2R = 0.5f * early_[(earlyTap2_ + 1) & mask_];
    const float m = u + v + 1e-22f;
    // Each line receives another line's output plus this shared term, which keeps the energy:
    // outputs (1, 0, 0, 0) give h = -0.5 and feed -0.5, -0.5, -0.5 and 0.5. All loss thus comes
    // from the filters. The z_ values are those of the previous sample.
    const float h = -0.5f * (z_[0] + z_[1] + z_[2] + z_[3]);
    const float in[4] = {m + e1L + z_[1] + h, m - e1R + z_[2] + h, m + e2L + z_[3] + h,
                         m - e2R + z_[0] + h};
    for (int k = 0; k < 4; ++k) {
      std::vector<float>& line = lines_[k];
      const float a = line[allpass_[k] & mask_];
      // The all-pass works inside the line: a is read first, enters the new value, and is then
      // replaced by a - n x value at its own position.
      const float value = in[k] + n * a;
      line[lineWrite_[k] & mask_] = value;
      line[allpass_[k] & mask_] = a - n * value;
    }
    for (int k = 0; k < 4; ++k) {
      const float x = lines_[k][lineRead_ & mask_];
      // previous_ still holds the last sample's x here; it may be updated only after this line.
      highPassed_[k] = c * (x - previous_[k] + highPassed_[k]);
      previous_[k] = x;
      z_[k] = dsp_.DampingA(k) * highPassed_[k] - dsp_.DampingB(k) * z_[k];
    }
    // d is added on the left and subtracted on the right, so it cancels in the sum of both
    // channels.
    const float d = 0.5f * (z_[0] - z_[2]) - 0.866f * z_[1] + 0.866f * z_[3];
    const float sum = z_[0] + z_[1] + z_[2] + z_[3];
    outL = u + wet * (e2L + e1L + 0.125f * (d + sum));
    outR = v + wet * (e2R + e1R + 0.125f * (sum - d));
    // The counters run on unmasked and are masked at each access; wrapping at 2^32 is harmless
    // because the buffer length divides it.
    earlyWrite_ += 2;
    earlyTap1_ += 2;
    earlyTap2_ += 2;
    lineRead_ += 1;
    for (int k = 0; k < 4; ++k) {
      lineWrite_[k] += 1;
      allpass_[k] += 1;
    }
  }

 private:
  const StandardReverbImp& dsp_;
  std::uint32_t mask_ = 0;
  std::vector<float> early_;
  std::array<std::vector<float>, 4> lines_;
  std::uint32_t earlyWrite_ = 0, earlyTap1_ = 0, earlyTap2_ = 0, lineRead_ = 0;
  std::array<std::uint32_t, 4> lineWrite_{}, allpass_{};
  std::array<float, 4> previous_{}, highPassed_{}, z_{};
};

TEST(OutputReverbTest, EveryBlockSizeRateAndSizeGivesTheSampleBySampleNetworksBits) {
  struct Case {
    float rate;
    float size;  // "inSize": factors 0.65, 1, 1.5 and 2
    std::uint64_t block;
  };
  const Case cases[] = {
      {48000.0f, 3.3333333f, 256}, {48000.0f, 0.0f, 1},  {44100.0f, 5.0f, 64},
      {96000.0f, 9.0f, 256},       {96000.0f, 0.0f, 13}, {8000.0f, 3.3333333f, 256},
      {2000.0f, 0.0f, 256},        {2000.0f, 9.0f, 7},   {400.0f, 0.0f, 256},
      {120.0f, 9.0f, 256},
  };
  for (const Case& c : cases) {
    ReverbRig rig(c.rate);
    rig.reverb.inSize.value = c.size;
    rig.reverb.inDecay.value = 8.0f;  // a long tail that keeps every line busy
    std::uint32_t noise = 12345;
    const auto next = [&noise] {
      noise = noise * 1664525u + 1013904223u;
      return static_cast<float>(noise >> 8) * (2.0f / 16777216.0f) - 1.0f;
    };
    std::unique_ptr<ReferenceNetwork> reference;
    // Long enough for every position to wrap several times; the wet level
    // moves from block to block, so it also ramps within blocks.
    const auto total = static_cast<std::uint64_t>(c.rate * 0.2f * 8.0f) + 3000;
    float previousWet = 0.0f;
    std::uint64_t mismatches = 0;
    std::vector<float> left(c.block), right(c.block);
    for (std::uint64_t start = 0, block = 0; start < total; start += c.block, ++block) {
      // Climbs from 0 to 10 and drops back to 0, so both small steps and one full-range fall are
      // ramped.
      const float mix = static_cast<float>(block % 11);
      rig.reverb.inMix.value = mix;
      // Every other block's right input is one value for the whole block.
      const bool constantRight = block % 2 == 1;
      for (std::uint64_t i = 0; i < c.block; ++i) {
        left[i] = next();
        // A constant block repeats right[0] as the block before left it. Block 0 is not constant,
        // so that value has been drawn.
        right[i] = constantRight ? right[0] : next();
      }
      rig.reverb.inAudioLeft.data = left.data();
      rig.reverb.inAudioRight.data = right.data();
      rig.reverb.inAudioRight.carriesBlockConstant = constantRight;
      rig.reverb.Process(c.block);
      if (!reference) {
        // Built after the first Process, which derived the lengths. Setting previousWet to mix
        // makes the first block's ramp flat.
        reference = std::make_unique<ReferenceNetwork>(rig.reverb);
        previousWet = mix;
      }
      const float wetStart = 0.1f * previousWet;
      // Going from mix 3 to 4 in 256 samples starts at 0.3 and adds about 0.00039 a sample; 0.4
      // itself is reached at the next block's first sample.
      const float wetStep = (0.1f * mix - wetStart) / static_cast<float>(c.block);
      previousWet = mix;
      for (std::uint64_t i = 0; i < c.block; ++i) {
        float outL = 0.0f, outR = 0.0f;
        reference->Sample(left[i], right[i], wetStart + static_cast<float>(i) * wetStep, outL,
                          outR);
        // Comparing bits also tells -0 from 0, which a float comparison would not.
        const bool same = std::bit_cast<std::uint32_t>(outL) ==
                              std::bit_cast<std::uint32_t>(rig.reverb.outAudioLeft.samples[i]) &&
                          std::bit_cast<std::uint32_t>(outR) ==
                              std::bit_cast<std::uint32_t>(rig.reverb.outAudioRight.samples[i]);
        // The count goes up at each difference, but only the first is printed.
        if (!same && mismatches++ == 0) {
          ADD_FAILURE() << "rate " << c.rate << " size " << c.size << " block " << c.block
                        << ": first difference at sample " << start + i << ": " << outL << " "
                        << outR << " expected, " << rig.reverb.outAudioLeft.samples[i] << " "
                        << rig.reverb.outAudioRight.samples[i] << " given";
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << "rate " << c.rate << " size " << c.size;
  }
}

using effect_test::Phase;
using effect_test::PhaseOutcome;

constexpr float kTailRate = 48000.0f;
constexpr std::uint64_t kTailBlock = 64;

// A run through the reverb at its initial settings (a one-second tail) beside
// the sample-by-sample network (see effect_test::RunPhases).
std::vector<PhaseOutcome> RunBesideTheNetwork(
    ReverbRig& rig, std::span<const Phase> phases,
    const std::function<void(std::size_t)>& afterPhase = [](std::size_t) {}) {
  std::unique_ptr<ReferenceNetwork> reference;
  const auto run = [&](float* left, float* right, float wet, float* outL, float* outR) {
    rig.reverb.inMix.value = wet;
    rig.reverb.inAudioLeft.data = left;
    rig.reverb.inAudioRight.data = right;
    rig.reverb.Process(kTailBlock);
    std::copy_n(rig.reverb.outAudioLeft.samples, kTailBlock, outL);
    std::copy_n(rig.reverb.outAudioRight.samples, kTailBlock, outR);
    // The arrays belong to the caller, so no pointer to them is kept past this block.
    rig.reverb.inAudioLeft.data = nullptr;
    rig.reverb.inAudioRight.data = nullptr;
    // The network's lengths are those the first block derived.
    if (!reference) reference = std::make_unique<ReferenceNetwork>(rig.reverb);
  };
  // Uses the reference that run creates, so run has to come before it for the first block. The
  // ramp is computed as in the block-size test above.
  const auto expect = [&](const float* left, const float* right, float previousWet, float wet,
                          float* outL, float* outR) {
    const float wetStart = 0.1f * previousWet;
    const float wetStep = (0.1f * wet - wetStart) / static_cast<float>(kTailBlock);
    for (std::uint64_t i = 0; i < kTailBlock; ++i) {
      reference->Sample(left[i], right[i], wetStart + static_cast<float>(i) * wetStep, outL[i],
                        outR[i]);
    }
  };
  return effect_test::RunPhases(phases, kTailRate, kTailBlock, run, expect, afterPhase);
}

TEST(OutputReverbTest, RaisedAfterAShortSilenceTheWetLevelPlaysTheEarlierTail) {
  ReverbRig rig(kTailRate);
  effect_test::ExpectTheEarlierTailBitForBit(RunBesideTheNetwork(rig, effect_test::kShortSilence));
}

// 60 dB a second: below 1e-10 within the silence.
TEST(OutputReverbTest, AfterALongSilenceDryBlocksRestAndNothingAudibleDiffers) {
  ReverbRig rig(kTailRate);
  std::vector<bool> quiet;
  const std::vector<PhaseOutcome> outcomes =
      RunBesideTheNetwork(rig, effect_test::kLongSilence,
                          [&](std::size_t) { quiet.push_back(rig.reverb.NetworkQuiet()); });
  // One reading for each call after a phase: the network goes quiet during the silence and is
  // awake again in the last two.
  EXPECT_THAT(quiet, testing::ElementsAre(false, true, true, true, false, false));
  effect_test::ExpectNothingAudibleDiffersAfterTheLongSilence(outcomes);
}

// A new instance has nothing in its network: a silent or inaudible dry input
// passes as it is from the first block, and a wet level or an audible input
// makes the network run.
TEST(OutputReverbTest, ANewInstanceIsQuietUntilSomethingAudibleArrives) {
  struct Case {
    float input;
    float wet;
    bool quiet;
  };
  // The limit of what is audible lies between 1e-11 and 1e-6. Infinity counts as silence, and
  // silence at wet 1 still leaves the network quiet at the end.
  const Case cases[] = {{0.0f, 0.0f, true},
                        {-0.0f, 0.0f, true},
                        {std::numeric_limits<float>::infinity(), 0.0f, true},
                        {1e-11f, 0.0f, true},
                        {1e-6f, 0.0f, false},
                        {0.0f, 1.0f, true},
                        {1e-6f, 1.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " at wet " << c.wet);
    ReverbRig rig(kTailRate);
    rig.reverb.inMix.value = c.wet;
    const auto [outL, outR] =
        rig.Feed(std::vector<float>(kTailBlock, c.input), std::vector<float>(kTailBlock, c.input));
    EXPECT_EQ(rig.reverb.NetworkQuiet(), c.quiet);
    // A non-finite input sample is expected as 0 in the dry signal too.
    const float dry = std::isfinite(c.input) ? c.input : 0.0f;
    // The first 22 samples: no tap or line has answered yet.
    for (std::size_t i = 0; i < kBlock; ++i) {
      EXPECT_EQ(outL[i], dry) << i;
      EXPECT_EQ(outR[i], dry) << i;
    }
  }
}

}  // namespace
}  // namespace QuorvaneModules
