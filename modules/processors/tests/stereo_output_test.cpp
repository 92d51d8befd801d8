/*
 * Checks the end of the audio path: one module applies a ramped volume to a stereo pair, the other
 * scales its inputs by 0.04 and writes them to buffers that the host hands over through
 * SpecialRequest before the block runs. Most tests skip the engine graph, point the inputs at
 * local sources and call Process for one 22-sample block. Host buffers start out at -1, so an
 * untouched sample can be told from written silence. The last test joins both modules in a graph
 * and follows 5 V from a source to 0.2 at the host.
 */
#include "modules/processors/stereo_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "modules/tests/support/module_harness.h"

namespace {

using QuorvaneModules::InternalStereoAudioOutImp;
using QuorvaneModules::StereoAudioOutImp;

constexpr std::uint64_t kBlock = 22;

// An ownerless buffer that an input can read as a connected source.
struct Source {
  explicit Source(float level) {
    std::fill(std::begin(buffer.samples), std::end(buffer.samples), level);
  }
  void FeedInto(nd4::InputBuffer& input) {
    buffer.MarkWritten(kBlock);
    // The input holds just a pointer, so the Source has to outlive each Process call that reads
    // it.
    input.sourceBuffer = &buffer;
  }
  nd4::OutputBuffer buffer{nullptr, {}, 0.0f};
};

// Host output buffers as the engine hands them over.
struct HostOutputs {
  HostOutputs() {
    left.fill(-1.0f);
    right.fill(-1.0f);
  }
  std::array<float, 256> left;
  std::array<float, 256> right;
  // These point into the object itself, so a copied HostOutputs would still refer to the
  // original's arrays. The 256 floats leave room behind the block, where a sample written too far
  // shows up.
  float* pointers[2] = {left.data(), right.data()};
};

// The count arrives as a double and its fraction is dropped: 2.9 counts as 2. Counts of 3, 0, -1
// and NaN are refused with 0, and so is a null buffer pointer.
TEST(InternalStereoAudioOut, AnswersOnlyOneOrTwoOutputsWithBuffers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* key;
    double count;
    bool withBuffers;
    std::int64_t answer;
    bool leftWritten;
    bool rightWritten;
  };
  const std::vector<Case> cases = {
      {"io.setOutputBuffers", 1.0, true, 1, true, false},
      {"io.setOutputBuffers", 2.0, true, 1, true, true},
      {"io.setOutputBuffers", 2.9, true, 1, true, true},
      {"io.setOutputBuffers", 3.0, true, 0, false, false},
      {"io.setOutputBuffers", 0.0, true, 0, false, false},
      {"io.setOutputBuffers", -1.0, true, 0, false, false},
      {"io.setOutputBuffers", nan, true, 0, false, false},
      {"io.setOutputBuffers", 2.0, false, 0, false, false},
  };
  for (const Case& c : cases) {
    InternalStereoAudioOutImp dsp(44100.0f);
    Source signal(5.0f);
    signal.FeedInto(dsp.inAudioLeft);
    signal.FeedInto(dsp.inAudioRight);
    HostOutputs host;
    // A previous block's buffers must not survive a refused request.
    HostOutputs stale;
    ASSERT_EQ(dsp.SpecialRequest("io.setOutputBuffers", 2.0, stale.pointers), 1);

    EXPECT_EQ(dsp.SpecialRequest(c.key, c.count, c.withBuffers ? host.pointers : nullptr), c.answer)
        << c.count;
    // One block follows both requests, so the later one decides: once accepted, the output goes to
    // host; once refused, it goes to neither set of buffers.
    dsp.Process(kBlock);
    EXPECT_EQ(host.left[0], c.leftWritten ? 5.0f * 0.04f : -1.0f) << c.count;
    EXPECT_EQ(host.right[0], c.rightWritten ? 5.0f * 0.04f : -1.0f) << c.count;
    EXPECT_EQ(stale.left[0], -1.0f) << c.count;
    // Exactly one block is written.
    EXPECT_EQ(host.left[kBlock], -1.0f) << c.count;
  }
}

TEST(InternalStereoAudioOut, OtherKeysAreNotAnsweredAndKeepTheBuffers) {
  InternalStereoAudioOutImp dsp(44100.0f);
  Source signal(1.0f);
  signal.FeedInto(dsp.inAudioLeft);
  HostOutputs host;
  ASSERT_EQ(dsp.SpecialRequest("io.setOutputBuffers", 2.0, host.pointers), 1);
  // This answers 0 just like a refused io.setOutputBuffers, but here the earlier buffers stay in
  // place and the next block still reaches the host.
  EXPECT_EQ(dsp.SpecialRequest("MelodicSequencer.SetMaxDelay", 0.0, nullptr), 0);
  dsp.Process(kBlock);
  EXPECT_FLOAT_EQ(host.left[kBlock - 1], 0.04f);
}

TEST(InternalStereoAudioOut, AMissingSideCopiesTheOther) {
  for (const bool onlyRight : {true, false}) {
    InternalStereoAudioOutImp dsp(44100.0f);
    Source signal(2.5f);
    signal.FeedInto(onlyRight ? dsp.inAudioRight : dsp.inAudioLeft);
    HostOutputs host;
    ASSERT_EQ(dsp.SpecialRequest("io.setOutputBuffers", 2.0, host.pointers), 1);
    dsp.Process(kBlock);
    EXPECT_FLOAT_EQ(host.left[3], 0.1f);
    EXPECT_FLOAT_EQ(host.right[3], 0.1f);
  }
}

TEST(InternalStereoAudioOut, MonoHostGetsTheRightInputWhenOnlyThatIsConnected) {
  InternalStereoAudioOutImp dsp(44100.0f);
  Source signal(-5.0f);
  signal.FeedInto(dsp.inAudioRight);
  HostOutputs host;
  // With a count of 1 just the left buffer is in use. It takes the right signal, -5 V times 0.04 =
  // -0.2, and the second pointer stays unwritten although it is valid.
  ASSERT_EQ(dsp.SpecialRequest("io.setOutputBuffers", 1.0, host.pointers), 1);
  dsp.Process(kBlock);
  EXPECT_FLOAT_EQ(host.left[0], -0.2f);
  EXPECT_EQ(host.right[0], -1.0f);
}

TEST(InternalStereoAudioOut, EachNonFiniteSampleReachesTheHostAsZero) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  // Bad samples on either side, in the vector part and in the tail of a
  // block of 22, once alone and once together.
  const std::vector<std::vector<std::uint64_t>> places = {{0}, {7}, {21}, {3, 20}};
  for (const bool onTheRight : {false, true}) {
    for (const auto& at : places) {
      for (const float value : bad) {
        InternalStereoAudioOutImp dsp(44100.0f);
        Source left(1.0f);
        Source right(-2.5f);
        // A reference, so the bad values land in the Source that is fed in and not in a copy.
        Source& dirty = onTheRight ? right : left;
        for (const std::uint64_t i : at) dirty.buffer.samples[i] = value;
        left.FeedInto(dsp.inAudioLeft);
        right.FeedInto(dsp.inAudioRight);
        HostOutputs host;
        ASSERT_EQ(dsp.SpecialRequest("io.setOutputBuffers", 2.0, host.pointers), 1);
        dsp.Process(kBlock);
        for (std::uint64_t i = 0; i < kBlock; ++i) {
          // Zeroing works per sample and per side: with a NaN at index 7 on the left, indices 6
          // and 8 still give 0.04 and the right side stays at -0.1.
          const bool zeroed = std::find(at.begin(), at.end(), i) != at.end();
          EXPECT_EQ(host.left[i], !onTheRight && zeroed ? 0.0f : 1.0f * 0.04f) << i;
          EXPECT_EQ(host.right[i], onTheRight && zeroed ? 0.0f : -2.5f * 0.04f) << i;
        }
        EXPECT_EQ(host.left[kBlock], -1.0f);
        EXPECT_EQ(host.right[kBlock], -1.0f);
      }
    }
  }
}

class StereoAudioOutTest : public ::testing::Test {
 protected:
  // Runs one block with the gain input's block value at gain.
  void RunWithGain(float gain) {
    // This is where the gain ramp ends. It starts from the previous block's value, so a result
    // depends on earlier calls unless Reset comes in between.
    dsp.inGain.value = gain;
    dsp.Process(kBlock);
  }
  StereoAudioOutImp dsp{44100.0f};
  Source left{1.0f};
  Source right{-2.0f};
};

// The gain is volume / 5, held within 0 to 10: 20 gives 4, 60 would give 12 and becomes 10, -5
// would give -1 and becomes 0. The left source is 1 V, so its output equals the gain.
TEST_F(StereoAudioOutTest, VolumeFiveIsUnityAndTheGainIsLimitedToZeroToTen) {
  left.FeedInto(dsp.inAudioLeft);
  right.FeedInto(dsp.inAudioRight);
  struct Case {
    float volume;
    float gain;
  };
  for (const Case& c :
       {Case{5.0f, 1.0f}, Case{20.0f, 4.0f}, Case{60.0f, 10.0f}, Case{-5.0f, 0.0f}}) {
    dsp.Reset();  // the ramp starts at the new value
    RunWithGain(c.volume);
    for (std::uint64_t i = 0; i < kBlock; ++i) {
      ASSERT_FLOAT_EQ(dsp.outAudioLeft.samples[i], c.gain) << c.volume;
      ASSERT_FLOAT_EQ(dsp.outAudioRight.samples[i], -2.0f * c.gain) << c.volume;
    }
    EXPECT_EQ(dsp.outAudioLeft.length, static_cast<std::int64_t>(kBlock));
    EXPECT_EQ(dsp.outAudioLeft.zeroCount, 0);
  }
}

TEST_F(StereoAudioOutTest, GainRampsLinearlyFromThePreviousBlockValue) {
  left.FeedInto(dsp.inAudioLeft);
  RunWithGain(5.0f);
  RunWithGain(6.0f);
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    // Dividing by 22 and not 21 leaves the ramp one step short of its end: sample 0 is 1.0, sample
    // 11 is 1.1 and sample 21 about 1.191. The end value 1.2 then opens the next block, so no
    // value is doubled at the seam.
    const double expected = 0.2 * (5.0 + static_cast<double>(i) / kBlock);
    EXPECT_NEAR(dsp.outAudioLeft.samples[i], expected, 1e-6) << i;
  }
  // The next block starts at the end value.
  RunWithGain(6.0f);
  EXPECT_FLOAT_EQ(dsp.outAudioLeft.samples[0], 1.2f);
}

TEST_F(StereoAudioOutTest, AMissingSideCopiesTheOtherAndNoInputIsSilent) {
  right.FeedInto(dsp.inAudioRight);
  RunWithGain(5.0f);
  EXPECT_FLOAT_EQ(dsp.outAudioLeft.samples[5], -2.0f);
  EXPECT_FLOAT_EQ(dsp.outAudioRight.samples[5], -2.0f);

  StereoAudioOutImp unconnected(44100.0f);
  unconnected.Process(kBlock);
  EXPECT_EQ(unconnected.outAudioLeft.samples[5], 0.0f);
  EXPECT_EQ(unconnected.outAudioRight.samples[5], 0.0f);
}

TEST(StereoAudioOutModule, DeclaresVolumeAndEffectKnobs) {
  module_test::ModuleHarness harness;
  auto& output = harness.Add<QuorvaneModules::StereoAudioOut>();
  struct Case {
    const char* port;
    const char* name;
    std::int32_t kind;
    float maximum;
  };
  // The Volume knob ends at 20, a gain of 4, so the gain limit of 10 matters for values from
  // outside the knob's range, such as the 60 used above.
  for (const Case& c : {Case{"inGain", "Volume", Quorvane::VarInputDesc::kSquareKnob, 20.0f},
                        Case{"inEffectAmount1", "FX 1", Quorvane::VarInputDesc::kKnob, 10.0f},
                        Case{"inEffectAmount2", "FX 2", Quorvane::VarInputDesc::kKnob, 10.0f}}) {
    const Quorvane::VarInputDesc* desc = output.GetCVInputDesc(c.port);
    ASSERT_NE(desc, nullptr) << c.port;
    EXPECT_EQ(desc->displayName, c.name);
    EXPECT_EQ(desc->kind, c.kind);
    EXPECT_EQ(desc->minimum, 0.0f);
    EXPECT_EQ(desc->maximum, c.maximum);
  }
  EXPECT_EQ(*output.GetCVInputValue("inGain"), 5.0f);
  EXPECT_TRUE(output.GetCVInputDesc("inGain")->hasDefault);
  EXPECT_TRUE(output.HasAudioInput("inAudioLeft"));
  EXPECT_TRUE(output.HasAudioOutput("outAudioRight"));
  // An ordinary module with outputs, not a sink.
  EXPECT_TRUE(harness.state->GetSinks().empty());
}

// A module whose audio output holds 5 V.
class FiveVoltsImp : public nd4::Module<FiveVoltsImp> {
 public:
  explicit FiveVoltsImp(float rate) : Module(rate) {}
  void ProcessBlock(std::uint64_t n) {
    std::fill(outAudio.samples, outAudio.samples + n, 5.0f);
    outAudio.MarkWritten(static_cast<std::int64_t>(n));
  }
  nd4::OutputBuffer outAudio{this, "outAudio", 0.0f};
};
class FiveVolts : public Quorvane::ModuleWrapper<FiveVoltsImp> {
 public:
  explicit FiveVolts(Quorvane::SynthState& state) : ModuleWrapper(state) {}
  // Connect finds this port as outAudio, the name given to the buffer, and not by the label passed
  // here.
  void DeclareControls() override { DeclareAudioOutput("Out", imp_.outAudio); }
};

TEST(StereoAudioOutModule, FixedPathFromOutputModuleToTheHostBuffers) {
  module_test::ModuleHarness harness;
  auto& source = harness.Add<FiveVolts>();
  auto& output = harness.Add<QuorvaneModules::StereoAudioOut>();
  auto& sink = harness.Add<QuorvaneModules::InternalStereoAudioOut>();
  ASSERT_EQ(harness.state->GetSinks(), std::vector<Quorvane::Module*>{&sink});
  // The right input stays open, so the right output is the copied side. Volume keeps its default
  // of 5, a gain of 1, and 5 V times 0.04 gives 0.2 on both sides.
  harness.state->Connect(&source, "outAudio", &output, "inAudioLeft", 0);
  harness.state->Connect(&output, "outAudioLeft", &sink, "inAudioLeft", 0);
  harness.state->Connect(&output, "outAudioRight", &sink, "inAudioRight", 0);

  HostOutputs host;
  // The sink writes to the host while the block runs, so it needs the buffers before RunBlock.
  ASSERT_EQ(sink.GetDSP()->SpecialRequest("io.setOutputBuffers", 2.0, host.pointers), 1);
  harness.RunBlock();
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    ASSERT_FLOAT_EQ(host.left[i], 0.2f) << i;
    ASSERT_FLOAT_EQ(host.right[i], 0.2f) << i;
  }
  EXPECT_EQ(host.left[kBlock], -1.0f);
}

}  // namespace
