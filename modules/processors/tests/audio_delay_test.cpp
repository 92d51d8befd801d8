#include "modules/processors/audio_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "tests/support/counting_allocator.h"

namespace QuorvaneModules {
namespace {

using Mono = AudioDelayImp<20, 1>;
using Dual = AudioDelayImp<20, 2>;

// An ownerless buffer that an audio input reads, as from a connected producer.
struct Source {
  nd4::OutputBuffer buffer{nullptr, {}, 0.0f};
  void Feed(nd4::InputBuffer& input) { input.sourceBuffer = &buffer; }
};

// Runs a delay block by block with one signal per channel (a function of the
// sample index) and records each channel's output.
template <class Imp, std::size_t kChannels>
struct Rig {
  Rig(float rate, std::uint64_t block) : delay(rate), n(block) {
    for (std::size_t c = 0; c < kChannels; ++c) inputs[c].Feed(delay.inSignal[c]);
  }

  void Run(std::int64_t samples, const std::function<float(std::size_t, std::int64_t)>& signal) {
    for (std::int64_t done = 0; done < samples; done += static_cast<std::int64_t>(n)) {
      for (std::size_t c = 0; c < kChannels; ++c) {
        for (std::uint64_t i = 0; i < n; ++i) {
          inputs[c].buffer.samples[i] = signal(c, time + static_cast<std::int64_t>(i));
        }
        inputs[c].buffer.MarkWritten(static_cast<std::int64_t>(n));
      }
      delay.Process(n);
      for (std::size_t c = 0; c < kChannels; ++c) {
        const auto& out = delay.outDelayedSignal[c];
        EXPECT_EQ(out.length, static_cast<std::int64_t>(n));
        output[c].insert(output[c].end(), out.samples, out.samples + n);
      }
      time += static_cast<std::int64_t>(n);
    }
  }
  void RunSilence(std::int64_t samples) {
    Run(samples, [](std::size_t, std::int64_t) { return 0.0f; });
  }

  Imp delay;
  std::uint64_t n;
  std::int64_t time = 0;
  std::array<Source, kChannels> inputs;
  std::array<std::vector<float>, kChannels> output;
};

using MonoRig = Rig<Mono, 1>;
using DualRig = Rig<Dual, 2>;

std::function<float(std::size_t, std::int64_t)> ImpulseAt(std::int64_t when, float height = 1.0f) {
  return [when, height](std::size_t, std::int64_t t) { return t == when ? height : 0.0f; };
}

// The nonzero output samples as (index, value).
std::vector<std::pair<std::int64_t, float>> NonZero(const std::vector<float>& samples) {
  std::vector<std::pair<std::int64_t, float>> found;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0.0f) found.emplace_back(static_cast<std::int64_t>(i), samples[i]);
  }
  return found;
}

using Taps = std::vector<std::pair<std::int64_t, float>>;

TEST(AudioDelay, RingCapacityIsTwentySecondsRoundedToAPowerOfTwo) {
  struct Case {
    float rate;
    std::uint64_t capacity;
  };
  // Absurd rates stay usable.
  for (const Case c : {Case{44100.0f, 1048576}, Case{48000.0f, 1048576}, Case{96000.0f, 2097152},
                       Case{1000.0f, 32768}, Case{1.0f, 512}, Case{std::nanf(""), 512}}) {
    const Mono delay(c.rate);
    EXPECT_EQ(delay.RingCapacity(), c.capacity) << c.rate;
    EXPECT_EQ(delay.RingLength(), 512u) << c.rate << ": the shortest until a delay asks for more";
  }
}

// The length in use follows the longest delay asked for: the delay, the
// three reads and the longest block, rounded up to a power of two; it never
// shrinks in the block process, and a new rate starts it again.
TEST(AudioDelay, RingLengthFollowsTheLongestDelayAskedFor) {
  MonoRig rig(1000.0f, 32);
  struct Step {
    double samples;
    std::uint64_t length;
  };
  for (const Step step : {Step{100.0, 512}, Step{250.0, 512}, Step{260.0, 1024}, Step{1000.0, 2048},
                          Step{300.0, 2048}, Step{9000.0, 16384}, Step{1e9, 32768}}) {
    rig.delay.inDelayTime.value = static_cast<float>(std::log2(step.samples / 1000.0));
    rig.RunSilence(32);
    EXPECT_EQ(rig.delay.RingLength(), step.length) << step.samples;
  }
  rig.delay.SetSampleRate(1500.0f);
  EXPECT_EQ(rig.delay.RingLength(), 512u);
  EXPECT_EQ(rig.delay.RingCapacity(), 32768u);
}

// A delay at its longest, set after the ring was sized for a short one,
// delays by exactly that, the change takes no memory in the block process,
// and of the input before it the ring's old length is kept: an impulse
// within it comes at the new delay, an older one is not heard again.
TEST(AudioDelay, LongestDelayAfterAShortOneDelaysByExactlyIt) {
  MonoRig rig(1000.0f, 32);
  rig.output[0].reserve(200000);
  rig.delay.inDelayTime.value = -5.0f;  // 31.25 samples
  rig.Run(1024, [](std::size_t, std::int64_t t) { return t == 200 || t == 900 ? 1.0f : 0.0f; });
  ASSERT_EQ(rig.delay.RingLength(), 512u);
  const float* const ring = rig.delay.RingData(0);
  QuorvaneTest::allocationWatch.count = 0;
  QuorvaneTest::allocationWatch.armed = true;
  rig.delay.inDelayTime.value = 30.0f;  // beyond: the longest, G - 3
  const auto g = static_cast<std::int64_t>(rig.delay.RingCapacity());
  rig.Run(2 * g, [](std::size_t, std::int64_t t) { return t == 1100 ? 1.0f : 0.0f; });
  QuorvaneTest::allocationWatch.armed = false;
  EXPECT_EQ(QuorvaneTest::allocationWatch.count.load(), 0);
  EXPECT_EQ(rig.delay.RingData(0), ring) << "grown in place";
  EXPECT_EQ(rig.delay.RingLength(), static_cast<std::uint64_t>(g));
  // From the block after the one that glides to the new delay.
  Taps expected;
  for (const std::int64_t impulse : {900, 1100}) {
    for (const auto& [offset, weight] : Taps{{-3, 0.375f}, {-2, 0.75f}, {-1, -0.125f}})
      expected.emplace_back(impulse + g + offset, weight);
  }
  Taps heard;
  for (const auto& [t, v] : NonZero(rig.output[0]))
    if (t >= 1056) heard.emplace_back(t, v);
  EXPECT_EQ(heard, expected);
}

TEST(AudioDelay, ImpulseAtOneSecondWithQuadraticWeights) {
  MonoRig rig(44100.0f, 22);
  rig.Run(44200, ImpulseAt(0));
  rig.RunSilence(22);
  EXPECT_EQ(NonZero(rig.output[0]), (Taps{{44100, 0.375f}, {44101, 0.75f}, {44102, -0.125f}}));
}

TEST(AudioDelay, DelayIsLimitedToOneBlockAndToTheRingLessThree) {
  {
    MonoRig rig(1000.0f, 32);
    rig.delay.inDelayTime.value = -20.0f;
    rig.Run(128, ImpulseAt(5));
    EXPECT_EQ(NonZero(rig.output[0]), (Taps{{37, 0.375f}, {38, 0.75f}, {39, -0.125f}}));
  }
  {
    // At the longest delay the farthest read is the slot after the one being
    // written: nothing leaks out early, and the impulse comes after G - 3.
    MonoRig rig(1000.0f, 32);
    rig.delay.inDelayTime.value = 30.0f;
    const auto g = static_cast<std::int64_t>(rig.delay.RingCapacity());
    rig.Run(2 * g, [](std::size_t, std::int64_t t) { return t == 40 ? 1.0f : 0.0f; });
    EXPECT_EQ(NonZero(rig.output[0]),
              (Taps{{40 + g - 3, 0.375f}, {40 + g - 2, 0.75f}, {40 + g - 1, -0.125f}}));
  }
}

TEST(AudioDelay, InputIsSoftLimited) {
  struct Case {
    float in;
    float stored;
  };
  const Case cases[] = {
      {15.0f, 13.333333f}, {-50.0f, -18.0f}, {9.5f, 9.5f}, {-10.0f, -10.0f}, {1e30f, 20.0f}};
  for (const Case& c : cases) {
    MonoRig rig(1000.0f, 32);
    rig.delay.inDelayTime.value = -5.0f;  // 31.25 ms
    rig.Run(256, [&c](std::size_t, std::int64_t) { return c.in; });
    EXPECT_NEAR(rig.output[0].back(), c.stored, 1e-5f) << c.in;
  }
}

TEST(AudioDelay, ClearSilencesAtOnceAndKeepsLaterInput) {
  MonoRig rig(1000.0f, 32);
  rig.delay.inDelayTime.value = -2.0f;  // 250 samples: the output lags by 250.5
  const auto ramp = [](std::size_t, std::int64_t t) {
    return 1.0f + 0.005f * static_cast<float>(t);
  };
  rig.Run(640, ramp);
  ASSERT_NEAR(rig.output[0].back(), ramp(0, 639 - 250) - 0.0025f, 1e-4f);

  rig.delay.inClearSwitch.value = 10.0f;
  rig.Run(64, ramp);  // two held blocks, from sample 640
  EXPECT_EQ(rig.delay.outClearLed.value, 10.0f);
  for (std::size_t i = 640; i < 704; ++i) EXPECT_EQ(rig.output[0][i], 0.0f) << i;

  rig.delay.inClearSwitch.value = 0.0f;
  rig.Run(32 * 10, ramp);
  EXPECT_FLOAT_EQ(rig.delay.outClearLed.value, 10.0f * std::pow(0.996f, 10.0f));
  // Only what entered during the last held block (from sample 672) and later
  // comes back.
  const std::vector<float>& out = rig.output[0];
  for (std::size_t i = 704; i < 672 + 250; ++i) EXPECT_EQ(out[i], 0.0f) << i;
  for (std::size_t i = 672 + 252; i < out.size(); ++i) {
    EXPECT_NEAR(out[i], ramp(0, static_cast<std::int64_t>(i) - 250) - 0.0025f, 1e-4f) << i;
  }

  // The jack clears too.
  rig.delay.inClearJack.value = 5.0f;
  rig.Run(32, ramp);
  for (std::size_t i = out.size() - 32; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);
}

// Content written before a clear stays silent however many blocks the clear
// is held, across any number of wraps of the clear generations; without a
// clear it comes round after the delay.
TEST(AudioDelay, ClearHeldForManyBlocksNeverBringsOldContentBack) {
  for (const int heldBlocks : {0, 1, 255, 256, 257, 512, 700}) {
    MonoRig rig(1000.0f, 32);            // a ring of 32768 samples
    rig.delay.inDelayTime.value = 5.0f;  // 32 s: limited to the ring less three
    rig.Run(1024, [](std::size_t, std::int64_t) { return 1.0f; });
    rig.RunSilence(1024);
    rig.delay.inClearSwitch.value = 10.0f;
    rig.RunSilence(32 * heldBlocks);
    rig.delay.inClearSwitch.value = 0.0f;
    rig.RunSilence(36000 - rig.time);
    const std::vector<float>& out = rig.output[0];
    const auto echo = NonZero(std::vector<float>(out.begin() + 32768, out.begin() + 34816));
    if (heldBlocks == 0) {
      EXPECT_FALSE(echo.empty());
    } else {
      EXPECT_TRUE(echo.empty()) << heldBlocks << " held blocks: " << echo.size() << " samples back";
    }
  }
}

// Sum of the output around each of the first echoes of an impulse.
std::vector<float> EchoSums(const std::vector<float>& out, double period, int echoes) {
  std::vector<float> sums;
  for (int e = 1; e <= echoes; ++e) {
    const auto centre = static_cast<std::int64_t>(std::lround(e * period));
    float sum = 0.0f;
    for (std::int64_t i = centre - 8; i <= centre + 8; ++i) sum += out[static_cast<std::size_t>(i)];
    sums.push_back(sum);
  }
  return sums;
}

TEST(AudioDelay, FeedbackRecirculatesTheOutputEveryDelayTime) {
  struct Case {
    float amount;
    std::vector<float> sums;
  };
  const Case cases[] = {{10.0f, {1.0f, 1.0f, 1.0f, 1.0f}},
                        {5.0f, {1.0f, 0.5f, 0.25f, 0.125f}},
                        {0.0f, {1.0f, 0.0f, 0.0f, 0.0f}}};
  for (const Case& c : cases) {
    MonoRig rig(1000.0f, 32);
    rig.delay.inDelayTime.value = std::log2(0.1f);  // 100 samples: echoes every 100.5
    rig.delay.inFeedbackAmount.value = c.amount;
    rig.Run(480, ImpulseAt(0));
    const std::vector<float> sums = EchoSums(rig.output[0], 100.5, 4);
    for (std::size_t e = 0; e < sums.size(); ++e) {
      EXPECT_NEAR(sums[e], c.sums[e], 1e-4f) << "amount " << c.amount << " echo " << e + 1;
    }
  }
}

TEST(AudioDelay, DualChannelsAreIndependent) {
  const auto signal = [](std::size_t, std::int64_t t) {
    return std::sin(0.05f * static_cast<float>(t)) * 12.0f;
  };
  MonoRig reference(1000.0f, 32);
  DualRig dual(1000.0f, 32);
  reference.delay.inFeedbackAmount.value = 6.0f;
  dual.delay.inFeedbackAmount.value = 6.0f;
  reference.delay.inDelayTime.value = -3.0f;
  dual.delay.inDelayTime.value = -3.0f;
  reference.Run(640, signal);
  dual.Run(640, signal);
  EXPECT_EQ(dual.output[0], reference.output[0]);
  EXPECT_EQ(dual.output[1], reference.output[0]);

  // A return patched into the second channel's "FB In" changes only that channel.
  Source feedback;
  std::fill(feedback.buffer.samples, feedback.buffer.samples + 32, 3.0f);
  feedback.buffer.MarkWritten(32);
  feedback.Feed(dual.delay.inFeedbackSignal[1]);
  reference.Run(640, signal);
  dual.Run(640, signal);
  EXPECT_EQ(dual.output[0], reference.output[0]);
  EXPECT_NE(dual.output[1], reference.output[0]);
}

TEST(AudioDelay, MemoryIsAllocatedOutsideTheBlockProcess) {
  MonoRig rig(44100.0f, 22);
  rig.output[0].reserve(100000);
  const float* ring = rig.delay.RingData(0);
  const auto impulse = ImpulseAt(0);
  rig.delay.inClearJack.value = 10.0f;  // the clearing path too
  QuorvaneTest::allocationWatch.armed = true;
  rig.Run(2200, impulse);
  rig.delay.inClearJack.value = 0.0f;
  rig.delay.inDelayTime.value = -20.0f;
  rig.Run(2200, impulse);
  // Resets to ever other delay times after the clear: more written arcs than
  // are kept, so some are joined.
  for (int reset = 0; reset < 2 * static_cast<int>(WrittenSlots::kMaxArcs); ++reset) {
    rig.delay.Reset();
    rig.delay.inDelayTime.value = -5.0f + 0.07f * static_cast<float>(reset);
    rig.Run(44, impulse);
  }
  QuorvaneTest::allocationWatch.armed = false;
  EXPECT_EQ(QuorvaneTest::allocationWatch.count.load(), 0);
  EXPECT_EQ(rig.delay.Written().ArcCount(), WrittenSlots::kMaxArcs);
  EXPECT_EQ(rig.delay.RingData(0), ring);

  // A new rate resizes and clears the ring, outside the block process.
  rig.delay.SetSampleRate(96000.0f);
  EXPECT_EQ(rig.delay.RingCapacity(), 2097152u);
  EXPECT_TRUE(rig.delay.Written().All());
}

// A module is made at the engine's rate, and a load then sets the rate and
// resets: the same rate, or another of the same ring length, neither takes
// nor fills the ring again. Once a block has written to it, a new rate
// clears it.
TEST(AudioDelay, ARateThatKeepsTheRingLengthTakesAndFillsNothing) {
  MonoRig rig(44100.0f, 32);
  float* const ring = const_cast<float*>(rig.delay.RingData(0));
  ring[5000] = 1.0f;  // would be gone after a second fill
  QuorvaneTest::allocationWatch.count = 0;
  QuorvaneTest::allocationWatch.armed = true;
  for (const float rate : {44100.0f, 48000.0f, 48000.0f}) {
    rig.delay.SetSampleRate(rate);
    rig.delay.Reset();
  }
  QuorvaneTest::allocationWatch.armed = false;
  EXPECT_EQ(QuorvaneTest::allocationWatch.count.load(), 0);
  EXPECT_EQ(rig.delay.RingData(0), ring);
  EXPECT_EQ(ring[5000], 1.0f);

  rig.RunSilence(32);
  rig.delay.SetSampleRate(44100.0f);
  EXPECT_EQ(rig.delay.RingData(0), ring);
  EXPECT_EQ(ring[5000], 0.0f);
  EXPECT_TRUE(rig.delay.Written().All());
}

TEST(AudioDelay, ResetKeepsTheContentAndRestartsTheWritePosition) {
  MonoRig rig(1000.0f, 32);
  rig.delay.inDelayTime.value = -3.0f;  // 125 samples
  const auto g = static_cast<std::int64_t>(rig.delay.RingLength());
  rig.Run(g + 256, [](std::size_t, std::int64_t) { return 2.0f; });  // wraps the ring
  rig.delay.Reset();
  rig.RunSilence(32);
  EXPECT_EQ(rig.delay.WritePosition(), 125u + 32u) << "ceil(J), then one block";
  // The first block after the reset reads the slots from 0 on, still holding
  // what was written a ring ago.
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(rig.output[0][static_cast<std::size_t>(g + 256) + i], 2.0f) << i;
  }
}

// The two types as the registry creates them.
TEST(AudioDelayModules, PortsOfBothTypes) {
  RegisterAudioDelayType();
  RegisterDualAudioDelayType();
  Quorvane::ModuleFactory& registry = Quorvane::ModuleFactory::GetInstance();
  auto* state = new Quorvane::SynthState(44100.0f, 22);
  Quorvane::Module* single = registry.CreateModule("AudioDelay", *state);
  Quorvane::Module* dual = registry.CreateModule("DualAudioDelay", *state);
  for (Quorvane::Module* m : {single, dual}) {
    const auto* time = m->GetCVInputDesc("inDelayTime");
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->kind, Quorvane::VarInputDesc::kKnob);
    EXPECT_EQ(time->minimum, -9.965784f);
    EXPECT_EQ(time->maximum, 3.0f);
    EXPECT_TRUE(time->hasDefault);
    EXPECT_EQ(time->displayName, "Delay");
    const auto* fb = m->GetCVInputDesc("inFeedbackAmount");
    EXPECT_EQ(fb->kind, Quorvane::VarInputDesc::kSquareKnob);
    EXPECT_EQ(fb->defaultValue, 5.0f);
    EXPECT_EQ(fb->userValue, 0.0f);
    EXPECT_EQ(m->GetCVInputDesc("inClearJack")->kind, Quorvane::VarInputDesc::kPlain);
    EXPECT_EQ(m->GetCVInputDesc("inClearSwitch")->kind, Quorvane::VarInputDesc::kButton);
    EXPECT_TRUE(m->HasLedOutput("outClearLed"));
    EXPECT_FALSE(m->HasCVInput("inFeedbackCompensation"));
    EXPECT_FALSE(m->HasLedOutput("outFeedbackCompensationLed"));
    EXPECT_TRUE(m->HasAudioInput("inSignal1"));
    EXPECT_TRUE(m->HasAudioInput("inFeedbackSignal1"));
    EXPECT_TRUE(m->HasAudioOutput("outDelayedSignal1"));
  }
  EXPECT_FALSE(single->HasAudioInput("inSignal2"));
  EXPECT_TRUE(dual->HasAudioInput("inSignal2"));
  EXPECT_TRUE(dual->HasAudioOutput("outDelayedSignal2"));
  single->Release();
  dual->Release();
  state->Release();
}

// The delay one sample at a time with a tag per slot, as a reference: for
// steady delay times shorter and longer than two blocks and at the longest,
// moving feedback, input beyond the limiter's knee, clears (single and held)
// and several block sizes, the DSP must give its every output bit.
TEST(AudioDelay, SteadyDelaysGiveTheSampleBySampleDelaysBits) {
  struct Case {
    float time;  // "inDelayTime", 2^v seconds
    std::uint64_t block;
  };
  // 6.0 is beyond the ring: the reads then lie just ahead of the writes.
  const Case cases[] = {{3.0f, 256}, {3.0f, 13},   {-2.3f, 256}, {-3.0f, 256}, {-1.0f, 64},
                        {-9.0f, 1},  {4.35f, 256}, {6.0f, 256},  {6.0f, 16}};
  constexpr float kRate = 2000.0f;
  const auto limit = [](float x) {
    if (x > 10.0f) return 100.0f / (0.0f - x) + 20.0f;
    if (x < -10.0f) return 100.0f / (0.0f - x) - 20.0f;
    return x;
  };
  for (const Case& c : cases) {
    MonoRig rig(kRate, c.block);
    rig.delay.inDelayTime.value = c.time;
    const std::uint64_t capacity = rig.delay.RingCapacity();
    const std::uint64_t n = c.block;
    double j = std::exp2(static_cast<double>(c.time)) * kRate;
    j = std::min(std::max(j, static_cast<double>(n)), static_cast<double>(capacity - 3));
    // Sized by the first block, before anything is written.
    const std::uint64_t length =
        std::min(std::bit_ceil(static_cast<std::uint64_t>(std::ceil(j)) + 3 + 256), capacity);
    const std::uint64_t mask = length - 1;
    std::vector<float> ring(length, 0.0f);
    std::vector<std::uint64_t> tags(length, 0);
    std::uint64_t generation = 0;
    std::uint64_t write = 0;
    std::vector<float> last(c.block, 0.0f);
    const auto whole = static_cast<std::uint64_t>(j);
    const float f = static_cast<float>(j - std::floor(j));
    const float outer = 0.5f * f - 0.25f;
    const float wa = outer * (f - 1.5f), wb = -(f - 1.5f) * (f + 0.5f), wc = outer * (f + 0.5f);

    std::uint32_t noise = 4242;
    const auto next = [&noise] {
      noise = noise * 1664525u + 1013904223u;
      return static_cast<float>(noise >> 8) * (30.0f / 16777216.0f) - 15.0f;
    };
    float previousK = 0.0f;
    std::uint64_t mismatches = 0;
    std::vector<float> x(n);
    for (std::uint64_t block = 0; block * n < 3 * length; ++block) {
      const float amount = static_cast<float>(block % 7) * 1.5f;
      const bool clear = block % 97 == 5 || (block / 40) % 25 == 3;
      rig.delay.inFeedbackAmount.value = amount;
      rig.delay.inClearSwitch.value = clear ? 10.0f : 0.0f;
      // Every third block's input is its first sample for the whole block
      // (the buffer's other samples must not be read).
      const bool constant = block % 3 == 2;
      for (std::uint64_t i = 0; i < n; ++i) x[i] = next();
      std::copy(x.begin(), x.end(), rig.inputs[0].buffer.samples);
      if (constant) std::fill(x.begin(), x.end(), x[0]);
      rig.inputs[0].buffer.MarkWritten(static_cast<std::int64_t>(n));
      rig.delay.inSignal[0].carriesBlockConstant = constant;
      rig.delay.Process(n);

      const float k1 = std::min(0.1f * amount, 1.0f);
      if (block == 0) {
        previousK = k1;
        write = static_cast<std::uint64_t>(std::ceil(j)) & mask;
      }
      float k = previousK;
      const float kStep = (k1 - previousK) * static_cast<float>(1.0 / static_cast<double>(n));
      previousK = k1;
      if (clear) ++generation;
      const auto stored = [&](std::uint64_t slot) {
        return tags[slot & mask] == generation ? ring[slot & mask] : 0.0f;
      };
      const std::uint64_t feedback = write + length - n;
      std::vector<float> out(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t p = write + i + length - whole;
        const float a = stored(p), b = stored(p - 1), cc = stored(p - 2);
        ring[(write + i) & mask] = limit(x[i]);
        float& fed = ring[(feedback + i) & mask];
        fed = fed + limit(k * last[i]);
        out[i] = wa * a + wb * b + wc * cc;
        k += kStep;
        const float given = rig.delay.outDelayedSignal[0].samples[i];
        if (std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>(given) &&
            mismatches++ == 0) {
          ADD_FAILURE() << "time " << c.time << " block " << n << ": sample " << block * n + i
                        << ": " << out[i] << " expected, " << given << " given";
        }
      }
      for (std::uint64_t i = 0; i < n; ++i) tags[(write + i) & mask] = generation;
      write = (write + n) & mask;
      last = out;
    }
    EXPECT_EQ(mismatches, 0u) << "time " << c.time << " block " << n;
    EXPECT_EQ(rig.delay.RingLength(), length) << "time " << c.time;
  }
}

// The written slots as arcs, against a flag per slot.
TEST(WrittenSlots, ArcsFollowTheWrittenSlots) {
  constexpr std::uint64_t kLength = 64;
  struct Case {
    const char* name;
    std::vector<WrittenSlots::Arc> added;  // after a Forget
    std::size_t arcs;                      // left afterwards; 0 with all set
    bool all;
  };
  const Case cases[] = {
      {"nothing", {}, 0, false},
      {"one block", {{10, 8}}, 1, false},
      {"blocks in a row join", {{10, 8}, {18, 8}, {26, 8}}, 1, false},
      {"a jump starts another arc", {{10, 8}, {40, 8}}, 2, false},
      {"an arc reaching another joins it", {{10, 8}, {40, 8}, {18, 22}}, 1, false},
      {"an arc inside another", {{10, 20}, {12, 4}}, 1, false},
      {"an arc round the end of the ring", {{60, 8}, {4, 4}}, 1, false},
      {"the whole ring by a run", {{0, 32}, {32, 32}}, 0, true},
      {"the whole ring by arcs", {{0, 20}, {40, 24}, {20, 20}}, 0, true},
      {"longer than the ring", {{5, 60}, {1, 16}}, 0, true},
  };
  for (const Case& c : cases) {
    WrittenSlots slots;
    slots.WriteAll(kLength);
    slots.Forget();
    std::vector<bool> written(kLength, false);
    for (const WrittenSlots::Arc& arc : c.added) {
      EXPECT_EQ(slots.Add(arc.start, arc.count).count, 0u) << c.name;
      for (std::uint64_t i = 0; i < arc.count; ++i) written[(arc.start + i) % kLength] = true;
    }
    EXPECT_EQ(slots.ArcCount(), c.arcs) << c.name;
    EXPECT_EQ(slots.All(), c.all) << c.name;
    for (std::uint64_t slot = 0; slot < kLength; ++slot)
      EXPECT_EQ(slots.Contains(slot + 3 * kLength), written[slot]) << c.name << " slot " << slot;
    // Every window, including ones round the end of the ring and whole rings.
    for (std::uint64_t start = 0; start < kLength; ++start) {
      for (std::uint64_t count = 1; count <= kLength; ++count) {
        std::uint64_t found = 0;
        for (std::uint64_t i = 0; i < count; ++i) found += written[(start + i) % kLength];
        const WrittenSlots::Cover expected = found == count ? WrittenSlots::Cover::kAll
                                             : found == 0   ? WrittenSlots::Cover::kNone
                                                            : WrittenSlots::Cover::kSome;
        ASSERT_EQ(slots.Covers(start + kLength, count), expected)
            << c.name << " window " << start << " + " << count;
      }
    }
  }
}

// Past kMaxArcs arcs the two closest are joined: the slots between them are
// handed back (to be zeroed) and count as written; nothing else changes.
TEST(WrittenSlots, TooManyArcsJoinTheClosestTwo) {
  constexpr std::uint64_t kLength = 1024;
  constexpr std::uint64_t kArcs = WrittenSlots::kMaxArcs;
  WrittenSlots slots;
  slots.WriteAll(kLength);
  slots.Forget();
  std::vector<bool> written(kLength, false);
  // Arcs of 4 slots every 30 from 0, then one more at 8: the gap of 4 slots
  // after the first arc is the smallest.
  std::vector<std::uint64_t> starts;
  for (std::uint64_t i = 0; i < kArcs; ++i) starts.push_back(30 * i);
  starts.push_back(8);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const WrittenSlots::Arc zeroed = slots.Add(starts[i], 4);
    for (std::uint64_t s = starts[i]; s < starts[i] + 4; ++s) written[s] = true;
    if (i + 1 < starts.size()) {
      EXPECT_EQ(zeroed.count, 0u) << i;
    } else {
      EXPECT_EQ(zeroed.start, 4u);
      EXPECT_EQ(zeroed.count, 4u);
      for (std::uint64_t s = 4; s < 8; ++s) written[s] = true;
    }
  }
  EXPECT_EQ(slots.ArcCount(), kArcs);
  for (std::uint64_t slot = 0; slot < kLength; ++slot)
    EXPECT_EQ(slots.Contains(slot), written[slot]) << slot;
  // A clear forgets them all; construction and a new rate write them all.
  slots.Forget();
  EXPECT_EQ(slots.Covers(0, kLength), WrittenSlots::Cover::kNone);
  slots.WriteAll(kLength);
  EXPECT_EQ(slots.Covers(5, kLength), WrittenSlots::Cover::kAll);
  EXPECT_EQ(slots.Add(7, 3).count, 0u);
  EXPECT_TRUE(slots.All());
}

// The line with a clear generation per slot, one sample at a time: a sample
// reads as 0 unless it was written in the current generation.
template <std::size_t kChannels>
class ReferenceDelay {
 public:
  explicit ReferenceDelay(float rate) { SetRate(rate); }

  // As the engine sets a rate: a new one sizes and clears the ring; then a reset.
  void SetRate(float rate) {
    if (rate != rate_) Resize(rate);
    Reset();
  }
  // The ring starts at its shortest length within the capacity for 20 s.
  void Resize(float rate) {
    rate_ = rate;
    capacity_ = 512;
    while (static_cast<float>(capacity_) < std::ceil(20.0f * rate)) capacity_ <<= 1;
    for (auto& ring : rings_) ring.assign(512, 0.0f);
    tags_.assign(512, 0);
    generation_ = 0;
    mask_ = 511;
  }
  std::uint64_t Length() const { return mask_ + 1; }

  // A longer ring whose last old length of slots (the oldest at the one
  // written next) keep their content and tags, in order and with the next
  // slot at its index; the other slots hold zeros written now.
  void Grow(std::uint64_t length) {
    const std::uint64_t old = mask_ + 1;
    const std::uint64_t next = write_ & mask_;
    std::vector<std::uint64_t> tags(length, generation_);
    for (auto& ring : rings_) {
      std::vector<float> grown(length, 0.0f);
      for (std::uint64_t o = 0; o < old; ++o) {
        const std::uint64_t to = (next + length - old + o) % length;
        grown[to] = ring[(next + o) % old];
        tags[to] = tags_[(next + o) % old];
      }
      ring = std::move(grown);
    }
    tags_ = std::move(tags);
    mask_ = length - 1;
  }
  void Reset() {
    first_ = true;
    changed_ = true;
  }

  // One block: x and y (nullptr: the line's own last output) per channel;
  // returns the outputs.
  std::array<std::vector<float>, kChannels> Process(std::uint64_t n, float time, float amount,
                                                    bool clear,
                                                    const std::array<const float*, kChannels>& x,
                                                    const std::array<const float*, kChannels>& y) {
    const float timeStart = changed_ ? time : lastTime_;
    const float amountStart = changed_ ? amount : lastAmount_;
    lastTime_ = time;
    lastAmount_ = amount;
    changed_ = false;
    const bool first = first_;
    first_ = false;
    const auto gain = [](float v) {
      const float k = 0.1f * v;
      return k > 0.0f ? std::min(k, 1.0f) : 0.0f;
    };
    const float k0 = gain(amountStart), k1 = gain(amount);
    const auto rate = static_cast<double>(rate_);
    const double t1 = std::exp2(static_cast<double>(time));
    const auto limitDelay = [&](double j) {
      return j >= static_cast<double>(n) ? std::min(j, static_cast<double>(capacity_ - 3))
                                         : static_cast<double>(n);
    };
    const double j0 = limitDelay((first ? t1 : std::exp2(static_cast<double>(timeStart))) * rate);
    const double j1 = limitDelay(t1 * rate);
    // The ring holds the longer delay, the three reads and the longest block.
    const auto reach = static_cast<std::uint64_t>(std::ceil(std::max(j0, j1))) + 3 + 256;
    if (reach > mask_ + 1) Grow(std::min(std::bit_ceil(reach), capacity_));
    const auto length = mask_ + 1;
    if (first) write_ = static_cast<std::uint64_t>(std::ceil(j1)) & mask_;
    if (clear) ++generation_;
    const std::uint64_t feedback = (write_ + length - n) & mask_;
    const double perSample = 1.0 / static_cast<double>(n);
    const double jStep = (j1 - j0) * perSample;
    const float kStep = (k1 - k0) * static_cast<float>(perSample);
    const auto limit = [](float v) {
      if (v > 10.0f) return 100.0f / (0.0f - v) + 20.0f;
      if (v < -10.0f) return 100.0f / (0.0f - v) - 20.0f;
      return v;
    };
    std::array<std::vector<float>, kChannels> out;
    for (std::size_t c = 0; c < kChannels; ++c) {
      std::vector<float>& ring = rings_[c];
      const auto stored = [&](std::uint64_t slot) {
        return tags_[slot & mask_] == generation_ ? ring[slot & mask_] : 0.0f;
      };
      const float* const back = y[c] != nullptr ? y[c] : last_[c].data();
      double j = j0;
      float k = k0;
      for (std::uint64_t i = 0; i < n; ++i) {
        const auto whole = static_cast<std::uint64_t>(j);
        const auto f = static_cast<float>(j - std::floor(j));
        const float outer = 0.5f * f - 0.25f;
        const float wa = outer * (f - 1.5f), wb = -(f - 1.5f) * (f + 0.5f), wc = outer * (f + 0.5f);
        const std::uint64_t p = write_ + i + length - whole;
        const float a = stored(p), b = stored(p - 1), cc = stored(p - 2);
        ring[(write_ + i) & mask_] = limit(x[c][i]);
        float& fed = ring[(feedback + i) & mask_];
        fed = fed + limit(k * back[i]);
        out[c].push_back(wa * a + wb * b + wc * cc);
        j += jStep;
        k += kStep;
      }
      for (std::uint64_t i = 0; i < n; ++i) {
        for (const std::uint64_t slot : {(write_ + i) & mask_, (feedback + i) & mask_})
          if (!std::isfinite(ring[slot])) ring[slot] = 0.0f;
      }
      std::copy(out[c].begin(), out[c].end(), last_[c].begin());
    }
    for (std::uint64_t i = 0; i < n; ++i) tags_[(write_ + i) & mask_] = generation_;
    write_ = (write_ + n) & mask_;
    return out;
  }

 private:
  float rate_ = 0.0f;
  std::uint64_t capacity_ = 0;
  std::array<std::vector<float>, kChannels> rings_;
  std::vector<std::uint64_t> tags_;
  std::uint64_t generation_ = 0;
  std::uint64_t mask_ = 0;
  std::uint64_t write_ = 0;
  bool first_ = true;
  bool changed_ = true;
  float lastTime_ = 0.0f;
  float lastAmount_ = 0.0f;
  std::array<std::array<float, nd4::kMaxBlockSize>, kChannels> last_{};
};

// What happens before one block of a scenario.
struct Step {
  float time = -3.0f;   // "inDelayTime"
  float amount = 6.0f;  // "inFeedbackAmount"
  bool clear = false;
  bool reset = false;
  float rate = 0.0f;  // a new sample rate, 0 for none
  std::uint64_t n = 32;
  // The level of a source patched into the last channel's "FB In"; NaN: none.
  float feedbackIn = std::numeric_limits<float>::quiet_NaN();
};

struct Scenario {
  const char* name;
  std::uint64_t blocks;
  std::function<Step(std::uint64_t block)> step;
  std::size_t arcs = 0;  // the written slots must come to lie in at least so many arcs
};

// The DSP against the reference over a scenario, every output bit.
template <class Imp, std::size_t kChannels>
void ExpectReferenceBits(const Scenario& scenario) {
  constexpr float kRate = 1000.0f;  // a ring of 32768 samples
  Imp delay(kRate);
  ReferenceDelay<kChannels> reference(kRate);
  std::array<Source, kChannels> inputs;
  for (std::size_t c = 0; c < kChannels; ++c) inputs[c].Feed(delay.inSignal[c]);
  Source feedback;
  nd4::OutputBuffer* const unpatched = delay.inFeedbackSignal[kChannels - 1].sourceBuffer;
  std::uint32_t noise = 977;
  const auto next = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<float>(noise >> 8) * (30.0f / 16777216.0f) - 15.0f;
  };
  std::uint64_t mismatches = 0;
  std::size_t arcs = 0;
  for (std::uint64_t block = 0; block < scenario.blocks; ++block) {
    const Step step = scenario.step(block);
    if (step.rate != 0.0f) {
      delay.SetSampleRate(step.rate);
      delay.Reset();
      reference.SetRate(step.rate);
    }
    if (step.reset) {
      delay.Reset();
      reference.Reset();
    }
    delay.inDelayTime.value = step.time;
    delay.inFeedbackAmount.value = step.amount;
    delay.inClearJack.value = step.clear ? 5.0f : 0.0f;
    std::array<const float*, kChannels> x{};
    std::array<const float*, kChannels> y{};
    for (std::size_t c = 0; c < kChannels; ++c) {
      float* const samples = inputs[c].buffer.samples;
      for (std::uint64_t i = 0; i < step.n; ++i) samples[i] = next();
      inputs[c].buffer.MarkWritten(static_cast<std::int64_t>(step.n));
      x[c] = samples;
    }
    nd4::InputBuffer& feedbackInput = delay.inFeedbackSignal[kChannels - 1];
    feedbackInput.sourceBuffer = unpatched;
    if (!std::isnan(step.feedbackIn)) {
      for (std::uint64_t i = 0; i < step.n; ++i) {
        // Now and then a sample that is not finite.
        feedback.buffer.samples[i] = i == 7 && block % 5 == 1 ? std::nanf("") : step.feedbackIn;
      }
      feedback.buffer.MarkWritten(static_cast<std::int64_t>(step.n));
      feedback.Feed(feedbackInput);
      y[kChannels - 1] = feedback.buffer.samples;
    }
    const auto expected = reference.Process(step.n, step.time, step.amount, step.clear, x, y);
    delay.Process(step.n);
    arcs = std::max(arcs, delay.Written().ArcCount());
    ASSERT_EQ(delay.RingLength(), reference.Length()) << scenario.name << ": block " << block;
    for (std::size_t c = 0; c < kChannels; ++c) {
      const float* given = delay.outDelayedSignal[c].samples;
      for (std::uint64_t i = 0; i < step.n; ++i) {
        if (std::bit_cast<std::uint32_t>(given[i]) == std::bit_cast<std::uint32_t>(expected[c][i]))
          continue;
        if (mismatches++ < 3) {
          ADD_FAILURE() << scenario.name << ": block " << block << " channel " << c << " sample "
                        << i << ": " << expected[c][i] << " expected, " << given[i] << " given";
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << scenario.name;
  EXPECT_GE(arcs, scenario.arcs) << scenario.name;
}

// Delay times (2^v s at 1000 Hz) for a number of samples.
float TimeFor(double samples) {
  return static_cast<float>(std::log2(samples / 1000.0));
}

std::vector<Scenario> Scenarios() {
  const std::uint64_t ring = 32768;
  const std::uint64_t blocksPerRing = ring / 32;
  return {
      {"steady, feedback from the line", 3 * blocksPerRing / 2,
       [](std::uint64_t) { return Step{}; }},
      {"clear held for several blocks", 400,
       [](std::uint64_t b) {
         Step s;
         s.time = TimeFor(300.3);
         s.clear = b >= 100 && b < 106;
         return s;
       }},
      {"clear, then reads across its boundary: steady and gliding delays", 2 * blocksPerRing,
       [](std::uint64_t b) {
         Step s;
         s.clear = b % 97 == 40;
         s.time = b < blocksPerRing ? TimeFor(2000.7)
                                    : TimeFor(1500.0 + 900.0 * std::sin(0.05 * double(b)));
         return s;
       }},
      {"one reset with a jump", 2 * blocksPerRing,
       [](std::uint64_t b) {
         Step s;
         s.clear = b == 10;
         s.reset = b == 200;
         s.time = b < 200 ? TimeFor(1000.5) : TimeFor(7000.25);
         return s;
       }},
      // The clears come once the ring is full, so that every slot holds
      // something that must not be heard again.
      {"many resets with jumps after a clear", 3 * blocksPerRing,
       [blocksPerRing](std::uint64_t b) {
         Step s;
         const std::uint64_t start = blocksPerRing + 3;
         s.clear = b == start;
         s.reset = b > start && b % 23 == 0 && b < start + 700;
         s.time = TimeFor(200.0 + 1013.0 * double((b / 23 * 7) % 29));
         return s;
       },
       10},
      {"more resets than arcs are kept, without feedback", 3 * blocksPerRing,
       [blocksPerRing](std::uint64_t b) {
         Step s;
         const std::uint64_t start = blocksPerRing + 3;
         s.clear = b == start;
         s.amount = 0.0f;
         s.reset = b > start && b % 7 == 0 && b < start + 900;
         s.time = TimeFor(150.0 + 523.0 * double((b / 7 * 37) % 61));
         return s;
       },
       WrittenSlots::kMaxArcs},
      {"resets without a clear", blocksPerRing,
       [](std::uint64_t b) {
         Step s;
         s.reset = b % 50 == 49;
         s.time = TimeFor(300.0 + 1000.0 * double(b % 7));
         return s;
       }},
      {"new sample rates", 3 * blocksPerRing / 2,
       [](std::uint64_t b) {
         Step s;
         s.clear = b == 20;
         s.rate = b == 300 ? 1500.0f : b == 600 ? 1000.0f : b == 900 ? 1000.0f : 0.0f;
         s.time = TimeFor(400.5);
         return s;
       }},
      {"patched feedback into stale slots after clears and resets", 800,
       [](std::uint64_t b) {
         Step s;
         s.clear = b % 60 == 30;
         s.reset = b % 90 == 45;
         s.time = TimeFor(b < 400 ? 32.0 : 75.5 + double(b % 90));
         s.amount = 10.0f;
         s.feedbackIn = 3.0f + 0.001f * float(b);
         return s;
       }},
      {"delays at and near one block", 600,
       [](std::uint64_t b) {
         Step s;
         s.clear = b % 100 == 50;
         s.reset = b % 150 == 75;
         s.time = TimeFor(b < 200 ? 32.0 : b < 400 ? 32.5 + 0.01 * double(b % 10) : 20.0);
         return s;
       }},
      {"delays at and near the ring length", 3 * blocksPerRing,
       [ring](std::uint64_t b) {
         Step s;
         s.clear = b == 100 || b == 1900;
         s.reset = b == 1500;
         s.time = b < 1000 ? 10.0f : TimeFor(double(ring) - 3.5 - double(b % 5));
         return s;
       }},
      // Each longer delay finds the input of the old length kept and reads
      // older input as silence; the feedback keeps circulating through it.
      {"lengthened while playing, with feedback and a clear", 4 * blocksPerRing,
       [blocksPerRing](std::uint64_t b) {
         Step s;
         s.clear = b == 2 * blocksPerRing + 7;
         const double samples[] = {100.0, 700.25, 3000.5, 2000.0, 20000.75, 32000.0};
         s.time = TimeFor(samples[std::min<std::uint64_t>(b / 300, 5)]);
         s.amount = 8.0f;
         return s;
       }},
      {"lengthened by a glide after a clear and resets", 2 * blocksPerRing,
       [](std::uint64_t b) {
         Step s;
         s.clear = b == 150;
         s.reset = b == 160 || b == 170;
         s.time = TimeFor(b < 150 ? 400.0 : 400.0 + 25.0 * double(b - 150));
         s.feedbackIn = 0.5f;
         return s;
       }},
      {"block sizes that change after a clear", 1500,
       [](std::uint64_t b) {
         Step s;
         s.clear = b % 200 == 10;
         s.n = b % 200 == 11 ? 1 : b % 3 == 0 ? 256 : 17;
         s.time = TimeFor(600.0);
         return s;
       }},
  };
}

TEST(AudioDelay, GivesTheBitsOfAClearGenerationPerSlot) {
  for (const Scenario& scenario : Scenarios()) ExpectReferenceBits<Mono, 1>(scenario);
}

TEST(AudioDelay, DualGivesTheBitsOfAClearGenerationPerSlot) {
  for (const Scenario& scenario : Scenarios()) ExpectReferenceBits<Dual, 2>(scenario);
}

}  // namespace
}  // namespace QuorvaneModules
