#include "modules/processors/output_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "modules/tests/support/beside_reference.h"
#include "tests/support/counting_allocator.h"

namespace {

using nd4::StandardDelayImp;

constexpr std::uint64_t kBlock = 22;
constexpr float kCutoff8k = 4.9344244f;

// Feeds left and right through the delay in blocks of 22 samples and
// returns both outputs.
struct StereoRun {
  std::vector<float> left;
  std::vector<float> right;
};

StereoRun Feed(StandardDelayImp& delay, const std::vector<float>& left,
               const std::vector<float>& right) {
  StereoRun out{std::vector<float>(left.size()), std::vector<float>(left.size())};
  for (std::size_t start = 0; start < left.size(); start += kBlock) {
    const std::uint64_t n = std::min<std::uint64_t>(kBlock, left.size() - start);
    std::vector<float> blockL(left.begin() + start, left.begin() + start + n);
    std::vector<float> blockR(right.begin() + start, right.begin() + start + n);
    delay.inAudioLeft.data = blockL.data();
    delay.inAudioRight.data = blockR.data();
    delay.Process(n);
    std::copy_n(delay.outAudioLeft.samples, n, out.left.begin() + start);
    std::copy_n(delay.outAudioRight.samples, n, out.right.begin() + start);
  }
  delay.inAudioLeft.data = nullptr;
  delay.inAudioRight.data = nullptr;
  return out;
}

// A left impulse at sample 0, then silence.
StereoRun Impulse(StandardDelayImp& delay, std::size_t samples) {
  std::vector<float> left(samples, 0.0f);
  left[0] = 1.0f;
  return Feed(delay, left, std::vector<float>(samples, 0.0f));
}

// The first sample at or after from whose magnitude exceeds a tiny level.
std::size_t FirstAudible(const std::vector<float>& v, std::size_t from) {
  for (std::size_t i = from; i < v.size(); ++i) {
    if (std::fabs(v[i]) > 1e-9f) return i;
  }
  return v.size();
}

// A delay as the module sets it up, with wet and feedback chosen by the test.
void SetUpAsModule(StandardDelayImp& delay, float wet, float feedback) {
  delay.inCutoff.value = kCutoff8k;
  delay.inWet.value = wet;
  delay.inFeedback.value = feedback;
}

TEST(OutputDelayTest, TransparentAtTheModulesInitialValues) {
  StandardDelayImp delay(44100.0f);
  SetUpAsModule(delay, 0.0f, 5.0f);
  std::vector<float> left(2002), right(2002);  // 91 whole blocks
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = std::sin(0.01f * static_cast<float>(i));
    right[i] = 0.5f - 0.001f * static_cast<float>(i);
  }
  const StereoRun out = Feed(delay, left, right);
  EXPECT_EQ(out.left, left);
  EXPECT_EQ(out.right, right);
  EXPECT_EQ(delay.outAudioLeft.length, static_cast<std::int64_t>(kBlock));
  EXPECT_EQ(delay.outAudioLeft.zeroCount, 0);
}

TEST(OutputDelayTest, FirstEchoLandsAtTheDelayTimeAndRepeats) {
  StandardDelayImp delay(44100.0f);
  SetUpAsModule(delay, 10.0f, 5.0f);
  const StereoRun out = Impulse(delay, 70000);
  EXPECT_EQ(out.left[0], 1.0f) << "dry";
  // -1 V is half a second: 22050 samples.
  EXPECT_EQ(FirstAudible(out.left, 1), 22050u);
  const float firstEcho = out.left[22050];
  EXPECT_NEAR(firstEcho, 1.0f - delay.LoopFilterPole(), 1e-6f) << "filtered once";
  EXPECT_EQ(FirstAudible(out.left, 22080), 44100u) << "after the smeared first echo";
  EXPECT_NEAR(out.left[44100], 0.5f * firstEcho * firstEcho, 1e-6f) << "fed back at 0.5";
  EXPECT_EQ(FirstAudible(out.right, 0), out.right.size()) << "balanced: no crosstalk";
}

TEST(OutputDelayTest, LoopFilterAt8kHzAndItsBypass) {
  StandardDelayImp delay(44100.0f);
  SetUpAsModule(delay, 10.0f, 0.0f);
  Impulse(delay, kBlock);
  const double expectedPole = std::exp(-2.0 * std::numbers::pi * 8000.0 / 44100.0);
  EXPECT_NEAR(delay.LoopFilterPole(), expectedPole, 1e-4);

  // At 16 kHz the cutoff lies above 0.45 x rate: no filtering, a clean echo.
  StandardDelayImp bypassed(16000.0f);
  SetUpAsModule(bypassed, 10.0f, 0.0f);
  const StereoRun out = Impulse(bypassed, 9000);
  EXPECT_EQ(bypassed.LoopFilterPole(), 0.0f);
  EXPECT_EQ(FirstAudible(out.left, 1), 8000u);
  EXPECT_NEAR(out.left[8000], 1.0f, 1e-6f);
  EXPECT_EQ(FirstAudible(out.left, 8001), out.left.size());
}

TEST(OutputDelayTest, LineCapacitiesForTheMaximumDelay) {
  struct Case {
    float rate;
    std::uint64_t capacity;
  };
  for (const Case c : {Case{44100.0f, 524288}, Case{48000.0f, 524288}, Case{96000.0f, 1048576}}) {
    StandardDelayImp delay(c.rate);
    EXPECT_EQ(delay.LineCapacity(), c.capacity) << c.rate;
    EXPECT_EQ(delay.LineLength(), StandardDelayImp::kShortestLine) << c.rate;
  }
  StandardDelayImp delay(44100.0f);
  delay.SetSampleRate(96000.0f);
  EXPECT_EQ(delay.LineCapacity(), 1048576u);
}

// The lines take the delay asked for, a block and two samples, rounded up
// to a power of two, and keep it; the echo of what the shorter line kept
// comes at the longer delay, and nothing is allocated in the block process.
TEST(OutputDelayTest, LinesGrowToTheDelayAskedFor) {
  StandardDelayImp delay(16000.0f);  // no loop filter
  SetUpAsModule(delay, 10.0f, 0.0f);
  delay.inDry.value = 0.0f;
  delay.inDelay.value = -8.0f;  // 62.5: 63 samples
  Impulse(delay, 256);
  EXPECT_EQ(delay.LineLength(), 512u);
  const float* const line = delay.LeftLine().data();
  delay.inDelay.value = -4.0f;  // 1000 samples
  std::vector<float> input(4004, 0.0f);
  input[100] = 1.0f;
  StereoRun out{std::vector<float>(input.size()), std::vector<float>(input.size())};
  QuorvaneTest::allocationWatch.count = 0;
  QuorvaneTest::allocationWatch.armed = true;
  for (std::size_t start = 0; start < input.size(); start += kBlock) {
    delay.inAudioLeft.data = input.data() + start;
    delay.inAudioRight.data = input.data() + start;
    delay.Process(kBlock);
    std::copy_n(delay.outAudioLeft.samples, kBlock, out.left.begin() + start);
  }
  QuorvaneTest::allocationWatch.armed = false;
  delay.inAudioLeft.data = nullptr;
  delay.inAudioRight.data = nullptr;
  EXPECT_EQ(QuorvaneTest::allocationWatch.count.load(), 0);
  EXPECT_EQ(delay.LineLength(), 2048u);
  EXPECT_EQ(delay.LeftLine().data(), line) << "grown in place";
  // After the first block, which glides from 63 to 1000 samples: the first
  // impulse, 256 samples before the change and so kept, and the new one,
  // each 1000 samples after it came in.
  EXPECT_EQ(FirstAudible(out.left, 22), 744u);
  EXPECT_NEAR(out.left[744], 1.0f, 1e-6f);
  EXPECT_EQ(FirstAudible(out.left, 745), 1100u);
  EXPECT_NEAR(out.left[1100], 1.0f, 1e-6f);
  EXPECT_EQ(FirstAudible(out.left, 1101), out.left.size());
}

TEST(OutputDelayTest, SetMaxDelayRequest) {
  StandardDelayImp delay(44100.0f);
  SetUpAsModule(delay, 10.0f, 5.0f);
  Impulse(delay, 100);
  EXPECT_EQ(delay.SpecialRequest("MelodicSequencer.SetMaxDelay", 20.0, nullptr), 1);
  EXPECT_EQ(delay.LineCapacity(), 1048576u);
  EXPECT_EQ(delay.MaxDelaySeconds(), 20.0f);
  for (const float s : delay.LeftLine()) ASSERT_EQ(s, 0.0f);

  // The same maximum again, 0, a negative or a NaN value: answered, nothing changes.
  Impulse(delay, 100);
  const std::vector<float> before(delay.LeftLine().begin(), delay.LeftLine().end());
  for (const double value : {20.0, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(delay.SpecialRequest("MelodicSequencer.SetMaxDelay", value, nullptr), 1) << value;
    EXPECT_EQ(delay.LineCapacity(), 1048576u);
    EXPECT_TRUE(std::ranges::equal(delay.LeftLine(), before)) << value;
  }

  EXPECT_EQ(delay.SpecialRequest("MelodicSequencer.SetMaxDelay", 1.0, nullptr), 1);
  EXPECT_EQ(delay.LineCapacity(), 65536u) << "a smaller maximum shrinks the lines";
  // Absurd maxima stay within the longest line.
  EXPECT_EQ(delay.SpecialRequest("MelodicSequencer.SetMaxDelay", 1e30, nullptr), 1);
  EXPECT_EQ(delay.LineCapacity(), StandardDelayImp::kLongestLine);

  EXPECT_EQ(delay.SpecialRequest("MelodicSequencer.Other", 1.0, nullptr), 0);
  EXPECT_EQ(delay.SpecialRequest(nullptr, 1.0, nullptr), 0);
}

TEST(OutputDelayTest, SineLawPanMode) {
  StandardDelayImp delay(16000.0f);  // no loop filter: the echo shows the input gain
  SetUpAsModule(delay, 10.0f, 0.0f);
  EXPECT_EQ(delay.SpecialRequest("MelodicSequencer.SetPanLegacyMode", 1.0, nullptr), 1);
  EXPECT_TRUE(delay.UsesSineLaw());
  const StereoRun out = Impulse(delay, 8100);
  EXPECT_NEAR(out.left[8000], 0.70710678f, 1e-6f);
  EXPECT_EQ(delay.SpecialRequest("MelodicSequencer.SetPanLegacyMode", 0.0, nullptr), 1);
  EXPECT_FALSE(delay.UsesSineLaw());
}

TEST(OutputDelayTest, DelayLongerThanTheLineIsClampedToIt) {
  StandardDelayImp delay(16000.0f);
  SetUpAsModule(delay, 10.0f, 0.0f);
  delay.SpecialRequest("MelodicSequencer.SetMaxDelay", 1.0, nullptr);
  ASSERT_EQ(delay.LineCapacity(), 16384u);
  // 4 s would be 64000 samples: the echo comes at the longest delay the
  // line holds, not at 64000 modulo 16384.
  delay.inDelay.value = 2.0f;
  const StereoRun out = Impulse(delay, 20000);
  EXPECT_EQ(FirstAudible(out.left, 1), 16383u);
  EXPECT_NEAR(out.left[16383], 1.0f, 1e-6f);

  // Far beyond in both directions, and not a number: always inside the line.
  for (const float v : {-40.0f, 200.0f, std::numeric_limits<float>::quiet_NaN()}) {
    delay.inDelay.value = v;
    const StereoRun run = Impulse(delay, 500);
    EXPECT_TRUE(std::isfinite(run.left[499])) << v;
  }
  delay.Reset();
  delay.inDelay.value = -40.0f;  // rounds to 0 samples: one sample instead
  const StereoRun shortest = Impulse(delay, 10);
  EXPECT_NEAR(shortest.left[1], 1.0f, 1e-6f);
}

TEST(OutputDelayTest, ClearRequestSilencesTheLinesAtTheNextBlock) {
  StandardDelayImp delay(44100.0f);
  SetUpAsModule(delay, 10.0f, 5.0f);
  Impulse(delay, 11000);
  const float* storage = delay.LeftLine().data();

  delay.RequestClear();
  const StereoRun out =
      Feed(delay, std::vector<float>(22050, 0.0f), std::vector<float>(22050, 0.0f));
  EXPECT_EQ(FirstAudible(out.left, 0), out.left.size()) << "the echo was cleared";
  EXPECT_EQ(delay.LineLength(), 32768u) << "the length the 0.5 s delay asked for";
  EXPECT_EQ(delay.LeftLine().data(), storage) << "same storage";

  // Without a request the echo comes.
  StandardDelayImp uncleared(44100.0f);
  SetUpAsModule(uncleared, 10.0f, 5.0f);
  Impulse(uncleared, 11000);
  const StereoRun echo =
      Feed(uncleared, std::vector<float>(22050, 0.0f), std::vector<float>(22050, 0.0f));
  EXPECT_LT(FirstAudible(echo.left, 0), echo.left.size());
}

TEST(OutputDelayTest, ResetClearsTheLinesAndKeepsTheirLength) {
  StandardDelayImp delay(44100.0f);
  SetUpAsModule(delay, 10.0f, 5.0f);
  Impulse(delay, 100);
  delay.Reset();
  EXPECT_EQ(delay.LineLength(), 32768u);
  for (const float s : delay.LeftLine()) ASSERT_EQ(s, 0.0f);
}

TEST(OutputDelayTest, DelayTimeGlidesAcrossTheBlock) {
  StandardDelayImp delay(16000.0f);
  SetUpAsModule(delay, 10.0f, 0.0f);
  // A ramp input shows the read position: output = input delayed by D.
  std::vector<float> ramp(4000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  delay.inDelay.value = -4.0f;  // 1000 samples
  delay.inDry.value = 0.0f;
  Feed(delay, std::vector<float>(ramp.begin(), ramp.begin() + 2200), std::vector<float>(2200));
  delay.inDelay.value = -5.0f;  // 500 samples
  const StereoRun out = Feed(delay, std::vector<float>(ramp.begin() + 2200, ramp.begin() + 2222),
                             std::vector<float>(22));
  // Delay at sample i of the block: 2^(-4 - i/22) x 16000, between 1000 and 500.
  for (std::size_t i = 1; i < 22; ++i) {
    const float delaySamples = out.left[i] > 0.0f ? 2200.0f + i - out.left[i] : 0.0f;
    EXPECT_LT(delaySamples, 1000.0f) << i;
    EXPECT_GT(delaySamples, 500.0f) << i;
  }
}

// The delay one sample at a time with steady delay, pan and feedback, as a
// reference, its lines as long as the DSP's longest.
class ReferenceDelay {
 public:
  ReferenceDelay(std::uint64_t length, float rate, float delay, float pan, float feedback)
      : length_(length), left_(length, 0.0f), right_(length, 0.0f), fb_(0.1f * feedback) {
    const float samples = std::min(std::exp2(delay) * rate + 0.5f, static_cast<float>(length - 1));
    lag_ = static_cast<std::uint64_t>(samples);
    const float p = 0.2f * pan;
    toLeft_[0] = p >= 0.0f ? 1.0f - p : 1.0f;
    toLeft_[1] = p >= 0.0f ? 0.0f : -p;
    toRight_[0] = p >= 0.0f ? p : 0.0f;
    toRight_[1] = p >= 0.0f ? 1.0f : 1.0f + p;
  }

  // One sample with the loop filter's pole and the wet and dry gains.
  void Sample(float xL, float xR, float pole, float wetGain, float dryGain, float& outL,
              float& outR) {
    write_ = (write_ + 1) % length_;
    const std::uint64_t read = (write_ + length_ - lag_) % length_;
    const float yL = left_[read], yR = right_[read];
    stateL_ =
        pole * stateL_ + 1e-22f + (1.0f - pole) * (fb_ * yL + toLeft_[0] * xL + toLeft_[1] * xR);
    stateR_ =
        pole * stateR_ + 1e-22f + (1.0f - pole) * (fb_ * yR + toRight_[0] * xL + toRight_[1] * xR);
    left_[write_] = stateL_;
    right_[write_] = stateR_;
    outL = 0.1f * wetGain * yL + 0.1f * dryGain * xL;
    outR = 0.1f * wetGain * yR + 0.1f * dryGain * xR;
  }

 private:
  std::uint64_t length_;
  std::vector<float> left_, right_;
  float fb_;
  std::uint64_t lag_ = 0;
  float toLeft_[2] = {}, toRight_[2] = {};
  float stateL_ = 0.0f, stateR_ = 0.0f;
  std::uint64_t write_ = 0;
};

// The DSP must give the reference's every output bit, whatever block size,
// delay (shorter or longer than a block, or the whole line) and pan, with the
// wet and dry levels moving from block to block and the lines wrapping.
TEST(OutputDelayTest, SteadySettingsGiveTheSampleBySampleLoopsBits) {
  struct Case {
    float delay;  // "inDelay", 2^v seconds
    float pan;
    float cutoff;
    std::uint64_t block;
  };
  const Case cases[] = {
      {-1.0f, 0.0f, kCutoff8k, 256},  {-4.321928f, 3.0f, kCutoff8k, 64},
      {-9.0f, -2.0f, kCutoff8k, 256},  // 86 samples: shorter than a block
      {-6.0f, 0.0f, 10.0f, 7},         // loop filter off
      {8.0f, -5.0f, kCutoff8k, 256},   // clamped to the whole line
  };
  for (const Case& c : cases) {
    constexpr float kRate = 44100.0f;
    StandardDelayImp delay(kRate);
    delay.SpecialRequest("MelodicSequencer.SetMaxDelay", 0.5, nullptr);
    SetUpAsModule(delay, 0.0f, 7.0f);
    delay.inCutoff.value = c.cutoff;
    delay.inDelay.value = c.delay;
    delay.inPan.value = c.pan;

    const std::uint64_t length = delay.LineCapacity();
    ReferenceDelay reference(length, kRate, c.delay, c.pan, 7.0f);

    std::uint32_t noise = 777;
    const auto next = [&noise] {
      noise = noise * 1664525u + 1013904223u;
      return static_cast<float>(noise >> 8) * (2.0f / 16777216.0f) - 1.0f;
    };
    float previousWet = 0.0f, previousDry = 10.0f;
    std::uint64_t mismatches = 0;
    std::vector<float> inL(c.block), inR(c.block);
    for (std::uint64_t block = 0; block * c.block < 3 * length; ++block) {
      const float wet = static_cast<float>(block % 5) * 2.5f;
      const float dry = 10.0f - static_cast<float>(block % 3);
      delay.inWet.value = wet;
      delay.inDry.value = dry;
      const bool constantRight = block % 4 == 3;
      for (std::uint64_t i = 0; i < c.block; ++i) {
        inL[i] = next();
        inR[i] = constantRight ? inR[0] : next();
      }
      delay.inAudioLeft.data = inL.data();
      delay.inAudioRight.data = inR.data();
      delay.inAudioRight.carriesBlockConstant = constantRight;
      delay.Process(c.block);
      if (block == 0) {
        previousWet = wet;
        previousDry = dry;
      }
      const float pole = delay.LoopFilterPole();
      const float perSample = 1.0f / static_cast<float>(c.block);
      float wetGain = previousWet, dryGain = previousDry;
      const float wetStep = (wet - previousWet) * perSample;
      const float dryStep = (dry - previousDry) * perSample;
      previousWet = wet;
      previousDry = dry;
      for (std::uint64_t i = 0; i < c.block; ++i) {
        float outL = 0.0f, outR = 0.0f;
        reference.Sample(inL[i], inR[i], pole, wetGain, dryGain, outL, outR);
        wetGain += wetStep;
        dryGain += dryStep;
        const float givenL = delay.outAudioLeft.samples[i];
        const float givenR = delay.outAudioRight.samples[i];
        if (std::bit_cast<std::uint32_t>(outL) != std::bit_cast<std::uint32_t>(givenL) ||
            std::bit_cast<std::uint32_t>(outR) != std::bit_cast<std::uint32_t>(givenR)) {
          if (mismatches++ == 0) {
            ADD_FAILURE() << "delay " << c.delay << " block " << c.block << ": sample "
                          << block * c.block + i << ": " << outL << " " << outR << " expected, "
                          << givenL << " " << givenR << " given";
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << "delay " << c.delay << " block " << c.block;
  }
}

using effect_test::Phase;
using effect_test::PhaseOutcome;

constexpr float kTailRate = 44100.0f;
constexpr float kTailDelay = -4.0f;  // 2756 samples
constexpr std::uint64_t kTailBlock = 64;

// A run through the delay beside the reference (see effect_test::RunPhases).
std::vector<PhaseOutcome> RunBesideTheReference(
    StandardDelayImp& delay, std::span<const Phase> phases,
    const std::function<void(std::size_t)>& afterPhase = [](std::size_t) {}) {
  SetUpAsModule(delay, 0.0f, 5.0f);
  delay.inDelay.value = kTailDelay;
  ReferenceDelay reference(delay.LineCapacity(), kTailRate, kTailDelay, 0.0f, 5.0f);
  const auto run = [&](float* left, float* right, float wet, float* outL, float* outR) {
    delay.inWet.value = wet;
    delay.inAudioLeft.data = left;
    delay.inAudioRight.data = right;
    delay.Process(kTailBlock);
    std::copy_n(delay.outAudioLeft.samples, kTailBlock, outL);
    std::copy_n(delay.outAudioRight.samples, kTailBlock, outR);
    delay.inAudioLeft.data = nullptr;
    delay.inAudioRight.data = nullptr;
  };
  const auto expect = [&](const float* left, const float* right, float previousWet, float wet,
                          float* outL, float* outR) {
    const float wetStep = (wet - previousWet) / static_cast<float>(kTailBlock);
    float wetGain = previousWet;
    for (std::uint64_t i = 0; i < kTailBlock; ++i) {
      reference.Sample(left[i], right[i], delay.LoopFilterPole(), wetGain, 10.0f, outL[i], outR[i]);
      wetGain += wetStep;
    }
  };
  return effect_test::RunPhases(phases, kTailRate, kTailBlock, run, expect, afterPhase);
}

TEST(OutputDelayTest, RaisedAfterAShortSilenceTheWetLevelPlaysTheEarlierEchoes) {
  StandardDelayImp delay(kTailRate);
  effect_test::ExpectTheEarlierTailBitForBit(
      RunBesideTheReference(delay, effect_test::kShortSilence));
}

// The echoes fall by half every 2756 samples: below 1e-10 within the
// silence; the lines then rest while dry.
TEST(OutputDelayTest, AfterALongSilenceDryBlocksRestAndNothingAudibleDiffers) {
  StandardDelayImp delay(kTailRate);
  bool quietAfterSilence = false;
  std::vector<float> resting;
  const std::vector<PhaseOutcome> outcomes =
      RunBesideTheReference(delay, effect_test::kLongSilence, [&](std::size_t phase) {
        const std::span<const float> line = delay.LeftLine();
        if (phase == 1) {
          quietAfterSilence = delay.LinesQuiet();
          resting.assign(line.begin(), line.end());
        }
        if (phase == 2) {
          EXPECT_TRUE(std::equal(resting.begin(), resting.end(), line.begin(), line.end()))
              << "the dry blocks were left out";
        }
      });
  EXPECT_TRUE(quietAfterSilence);
  effect_test::ExpectNothingAudibleDiffersAfterTheLongSilence(outcomes);
}

// Which dry blocks a delay with silent lines leaves out: only those whose
// input is inaudible, at a wet level of 0, with a feedback below 1. The
// output is the dry signal either way.
TEST(OutputDelayTest, OnlyInaudibleDryBlocksWithADecayingLoopAreLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float input;
    float wet;
    float feedback;
    bool leftOut;
  };
  const Case cases[] = {
      {"silence", 0.0f, 0.0f, 5.0f, true},
      {"negative zero", -0.0f, 0.0f, 5.0f, true},
      {"not a number, taken as silence", nan, 0.0f, 5.0f, true},
      {"an inaudible level", 1e-11f, 0.0f, 5.0f, true},
      {"an audible level", 1e-6f, 0.0f, 5.0f, false},
      {"a wet level", 0.0f, 0.01f, 5.0f, false},
      {"a loop that keeps its gain", 0.0f, 0.0f, 10.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandardDelayImp delay(kTailRate);
    SetUpAsModule(delay, c.wet, c.feedback);
    ASSERT_TRUE(delay.LinesQuiet()) << "new lines are silent";
    std::vector<float> input(kTailBlock, c.input);
    delay.inAudioLeft.data = input.data();
    delay.inAudioRight.data = input.data();
    delay.Process(kTailBlock);
    const bool untouched = std::all_of(delay.LeftLine().begin(), delay.LeftLine().end(),
                                       [](float s) { return s == 0.0f; });
    EXPECT_EQ(untouched, c.leftOut);
    const float dry = std::isnan(c.input) ? 0.0f : c.input;
    for (std::uint64_t i = 0; i < kTailBlock; ++i) {
      EXPECT_EQ(delay.outAudioLeft.samples[i], dry) << i;
      EXPECT_EQ(delay.outAudioRight.samples[i], dry) << i;
    }
  }
}

}  // namespace
