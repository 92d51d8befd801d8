#include "modules/processors/audio_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"

// Counts allocations while armed, to show that the block process allocates nothing.
namespace {
std::atomic<bool> countAllocations{false};
std::atomic<int> allocationCount{0};
}  // namespace

void* operator new(std::size_t size) {
  if (countAllocations.load(std::memory_order_relaxed)) allocationCount.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined into gtest's factories, GCC would take the free()
// for a mismatch with operator new.
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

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

TEST(AudioDelay, RingIsTwentySecondsRoundedToAPowerOfTwo) {
  EXPECT_EQ(Mono(44100.0f).RingLength(), 1048576u);
  EXPECT_EQ(Mono(48000.0f).RingLength(), 1048576u);
  EXPECT_EQ(Mono(96000.0f).RingLength(), 2097152u);
  EXPECT_EQ(Mono(1000.0f).RingLength(), 32768u);
  // Absurd rates stay usable.
  EXPECT_EQ(Mono(1.0f).RingLength(), 512u);
  EXPECT_EQ(Mono(std::nanf("")).RingLength(), 512u);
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
    const auto g = static_cast<std::int64_t>(rig.delay.RingLength());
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
  countAllocations = true;
  rig.Run(2200, impulse);
  rig.delay.inClearJack.value = 0.0f;
  rig.delay.inDelayTime.value = -20.0f;
  rig.Run(2200, impulse);
  countAllocations = false;
  EXPECT_EQ(allocationCount.load(), 0);
  EXPECT_EQ(rig.delay.RingData(0), ring);

  // A new rate resizes and clears the ring, outside the block process.
  rig.delay.SetSampleRate(96000.0f);
  EXPECT_EQ(rig.delay.RingLength(), 2097152u);
  EXPECT_EQ(rig.delay.Generation(), 0u);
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
    const std::uint64_t length = rig.delay.RingLength();
    const std::uint64_t mask = length - 1;
    std::vector<float> ring(length, 0.0f);
    std::vector<std::uint64_t> tags(length, 0);
    std::uint64_t generation = 0;
    std::uint64_t write = 0;
    std::vector<float> last(c.block, 0.0f);
    const std::uint64_t n = c.block;
    double j = std::exp2(static_cast<double>(c.time)) * kRate;
    j = std::min(std::max(j, static_cast<double>(n)), static_cast<double>(length - 3));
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
      for (std::uint64_t i = 0; i < n; ++i) x[i] = next();
      std::copy(x.begin(), x.end(), rig.inputs[0].buffer.samples);
      rig.inputs[0].buffer.MarkWritten(static_cast<std::int64_t>(n));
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
  }
}

}  // namespace
}  // namespace QuorvaneModules
