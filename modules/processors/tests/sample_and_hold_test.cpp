/*
 * Checks a sample-and-hold: a rising edge on the hold input or a press of the manual button takes
 * the current signal, and the output keeps it until the next one. Samples and Constant feed the
 * DSP object directly with a buffer or with one value per block; both hand out pointers into
 * themselves, so they must outlive the Process calls that read them. With no reader, only the
 * first output sample is written. The last test runs the module in a graph, with a small CV source
 * that it sets by hand before each block.
 */
#include "modules/processors/sample_and_hold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/module_factory.h"
#include "modules/tests/support/module_harness.h"

namespace {

using QuorvaneModules::SampleAndHold;
using QuorvaneModules::SampleAndHoldImp;

constexpr std::uint64_t kBlock = 22;

// An ownerless buffer that an input reads as its connected source.
struct Samples {
  explicit Samples(const std::vector<float>& values) {
    std::copy(values.begin(), values.end(), buffer.samples);
    buffer.MarkWritten(static_cast<std::int64_t>(values.size()));
  }
  void FeedInto(nd4::InputBuffer& input) { input.sourceBuffer = &buffer; }
  nd4::OutputBuffer buffer{nullptr, {}, 0.0f};
};

// The value is read through a pointer, so a test can change it between blocks without feeding it
// again.
struct Constant {
  void FeedInto(nd4::InputBuffer& input) {
    input.data = &value;
    input.carriesBlockConstant = true;
  }
  float value;
};

// Counts from 1, so that an output of 0 can only mean that nothing was taken yet.
std::vector<float> Counting(std::uint64_t n) {
  std::vector<float> values(n);
  for (std::uint64_t i = 0; i < n; ++i) values[i] = static_cast<float>(i + 1);
  return values;
}

TEST(SampleAndHoldImp, TriggersAtTwoVoltsAndRearmsOnlyBelowOnePointNine) {
  SampleAndHoldImp dsp(44100.0f);
  // 5.0 takes sample 1. 1.95 does not re-arm, so 2.5 is ignored; 1.8 does, and 2.0 takes sample 6.
  // Exactly 1.9 does not re-arm either, so 2.1 is ignored, and 1.89 lets the last 2.0 take sample
  // 10.
  const std::vector<float> hold = {0.0f, 5.0f, 5.0f, 1.95f, 2.5f, 1.8f,
                                   2.0f, 1.9f, 2.1f, 1.89f, 2.0f};
  // Sample i of the signal is i + 1, so the output names the sample taken.
  const std::vector<float> expected = {0, 2, 2, 2, 2, 2, 7, 7, 7, 7, 11};
  Samples signal(Counting(hold.size()));
  Samples holdInput(hold);
  signal.FeedInto(dsp.inSignal);
  holdInput.FeedInto(dsp.inHold);
  dsp.outSignal.readerCount = 1;
  dsp.Process(hold.size());
  EXPECT_EQ(dsp.outSignal.length, static_cast<std::int64_t>(hold.size()));
  for (std::size_t i = 0; i < hold.size(); ++i) {
    EXPECT_EQ(dsp.outSignal.samples[i], expected[i]) << i;
  }
  // The last sample triggers, so the LED has had no time to decay.
  EXPECT_EQ(*dsp.outTrigLed.valueAddress, 10.0f);
}

TEST(SampleAndHoldImp, ManualTriggerSamplesFirstAndDisarmsTheHoldInput) {
  SampleAndHoldImp dsp(44100.0f);
  Samples signal(Counting(kBlock));
  signal.FeedInto(dsp.inSignal);
  dsp.outSignal.readerCount = 1;
  dsp.Process(kBlock);  // hold unconnected: nothing taken
  EXPECT_EQ(dsp.outSignal.samples[kBlock - 1], 0.0f);

  // The press takes sample 0 although the hold input is high from the start,
  // and the high hold input does not sample again.
  Samples high(std::vector<float>(kBlock, 5.0f));
  high.FeedInto(dsp.inHold);
  dsp.inManualHold.value = 10.0f;
  dsp.Process(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) EXPECT_EQ(dsp.outSignal.samples[i], 1.0f) << i;
  // The press used up the trigger; without this the high hold input would take a second sample in
  // the same block.
  EXPECT_FALSE(dsp.armed);

  // Held button: no new edge. The hold input re-arms below 1.9 V and rises at sample 3.
  std::vector<float> hold(kBlock, 0.0f);
  for (std::uint64_t i = 3; i < kBlock; ++i) hold[i] = 5.0f;
  Samples dipAndRise(hold);
  dipAndRise.FeedInto(dsp.inHold);
  dsp.Process(kBlock);
  EXPECT_EQ(dsp.outSignal.samples[2], 1.0f);
  EXPECT_EQ(dsp.outSignal.samples[3], 4.0f);
}

TEST(SampleAndHoldImp, UnpatchedSignalSamplesFreshRandomVoltages) {
  SampleAndHoldImp dsp(44100.0f);
  dsp.SeedRandomGenerator(1234);
  std::mt19937 reference(1234);
  dsp.outSignal.readerCount = 1;
  for (int press = 0; press < 50; ++press) {
    dsp.inManualHold.value = 10.0f;
    dsp.Process(kBlock);
    // A 32-bit number times 2.3283064e-9 spans 10 V, and taking 5 off centres it on 0. The two
    // generators stay in step only if a press draws exactly one number and the blocks between
    // presses draw none.
    const float expected = static_cast<float>(reference()) * 2.3283064e-9f - 5.0f;
    EXPECT_EQ(dsp.outSignal.samples[0], expected) << press;
    EXPECT_GE(expected, -5.0f);
    EXPECT_LE(expected, 5.0f);
    // The button has to drop before the next press counts as an edge.
    dsp.inManualHold.value = 0.0f;
    dsp.Process(kBlock);
    EXPECT_EQ(dsp.outSignal.samples[kBlock - 1], expected);  // held
  }

  // Production seeding gives every instance its own sequence.
  SampleAndHoldImp a(44100.0f);
  SampleAndHoldImp b(44100.0f);
  std::vector<float> first;
  std::vector<float> second;
  for (SampleAndHoldImp* dsp2 : {&a, &b}) {
    std::vector<float>& values = dsp2 == &a ? first : second;
    for (int press = 0; press < 4; ++press) {
      // Only even rounds press, so each list holds two random values, each twice.
      dsp2->inManualHold.value = press % 2 == 0 ? 10.0f : 0.0f;
      dsp2->Process(kBlock);
      values.push_back(dsp2->outSignal.samples[0]);
    }
  }
  EXPECT_NE(first, second);
}

TEST(SampleAndHoldImp, ConstantPathComputesOneSample) {
  SampleAndHoldImp dsp(44100.0f);
  Constant signal{3.0f};
  Constant hold{0.0f};
  signal.FeedInto(dsp.inSignal);
  hold.FeedInto(dsp.inHold);
  // A marker that shows whether anything is written past the first sample.
  dsp.outSignal.samples[1] = -7.0f;
  dsp.Process(kBlock);
  hold.value = 2.0f;
  dsp.Process(kBlock);
  EXPECT_EQ(dsp.outSignal.samples[0], 3.0f);
  EXPECT_EQ(dsp.outSignal.samples[1], -7.0f);  // not computed
  EXPECT_EQ(*dsp.outTrigLed.valueAddress, 10.0f);

  // With a hold buffer every sample is computed; the last lands at the first position.
  std::vector<float> rising(kBlock, 0.0f);
  // The trigger comes at sample 21, so 4 V at position 0 proves that the whole block was scanned.
  rising[kBlock - 1] = 5.0f;
  Samples holdBuffer(rising);
  dsp.inHold.data = nullptr;
  dsp.inHold.carriesBlockConstant = false;
  holdBuffer.FeedInto(dsp.inHold);
  signal.value = 4.0f;
  dsp.Process(kBlock);
  EXPECT_EQ(dsp.outSignal.samples[0], 4.0f);
  EXPECT_EQ(dsp.outSignal.samples[1], -7.0f);
}

TEST(SampleAndHoldImp, LedFlashesAndDecays) {
  SampleAndHoldImp dsp(44100.0f);
  dsp.inManualHold.value = 10.0f;
  dsp.Process(kBlock);
  EXPECT_EQ(*dsp.outTrigLed.valueAddress, 10.0f);
  dsp.Process(kBlock);
  EXPECT_FLOAT_EQ(*dsp.outTrigLed.valueAddress, 10.0f * 0.996f);
  for (int i = 0; i < 5000; ++i) dsp.Process(kBlock);
  // Decay alone would leave about 2e-8 after 5001 steps of 0.996, so an exact 0 means that tiny
  // values are cut off.
  EXPECT_EQ(*dsp.outTrigLed.valueAddress, 0.0f);
}

TEST(SampleAndHoldImp, ResetClearsTheHeldValueAndRearms) {
  SampleAndHoldImp dsp(44100.0f);
  Constant signal{3.0f};
  Constant hold{5.0f};
  signal.FeedInto(dsp.inSignal);
  hold.FeedInto(dsp.inHold);
  dsp.Process(kBlock);  // armed at creation: the high hold input samples
  EXPECT_EQ(dsp.outSignal.samples[0], 3.0f);
  signal.value = 6.0f;
  dsp.Process(kBlock);
  EXPECT_EQ(dsp.outSignal.samples[0], 3.0f);  // still high: no new sample
  // The hold input never falls, so only the re-arming in Reset can let the next block take 6 V.
  dsp.Reset();
  dsp.Process(kBlock);
  EXPECT_EQ(dsp.outSignal.samples[0], 6.0f);
}

TEST(SampleAndHoldImp, SecondEntrySkipsOnlyAnIdleModule) {
  SampleAndHoldImp idle(44100.0f);
  idle.ProcessSecond(kBlock);
  // The flag stays true until a block is computed, so it tells a skipped call from one that ran.
  EXPECT_TRUE(idle.firstBlock);  // nothing ran

  SampleAndHoldImp pressed(44100.0f);
  pressed.inManualHold.value = 10.0f;
  pressed.ProcessSecond(kBlock);
  EXPECT_FALSE(pressed.firstBlock);
  EXPECT_EQ(*pressed.outTrigLed.valueAddress, 10.0f);
}

// A CV source for graph tests.
class SourceImp : public nd4::Module<SourceImp> {
 public:
  explicit SourceImp(float rate) : Module(rate) {}
  // Empty, so the values a test writes into the outputs stand until it writes new ones.
  void ProcessBlock(std::uint64_t) {}
  nd4::OutputVar outSignal{this, "outSignal", 0.0f};
  nd4::OutputVar outClock{this, "outClock", 0.0f};
};

class Source : public Quorvane::ModuleWrapper<SourceImp> {
 public:
  explicit Source(Quorvane::SynthState& state) : ModuleWrapper(state) {}
  void DeclareControls() override {
    DeclareCVOutput("Signal", imp_.outSignal);
    DeclareCVOutput("Clock", imp_.outClock);
  }
};

TEST(SampleAndHold, DeclarationsAndCVSources) {
  module_test::ModuleHarness harness;
  auto& module = harness.Add<SampleAndHold>();
  EXPECT_TRUE(module.HasAudioInput("inSignal"));
  EXPECT_TRUE(module.HasAudioInput("inHold"));
  EXPECT_EQ(module.GetCVInputDesc("inManualHold")->kind, Quorvane::VarInputDesc::kButton);
  EXPECT_EQ(module.GetCVInputDesc("inManualHold")->displayName, "Trig");
  EXPECT_TRUE(module.HasAudioOutput("outSignal"));
  EXPECT_TRUE(module.HasLedOutput("outTrigLed"));

  auto& source = harness.Add<Source>();
  harness.state->Connect(&source, "outSignal", &module, "inSignal", 0);
  harness.state->Connect(&source, "outClock", &module, "inHold", 0);
  const struct {
    float signal;
    float clock;
    float held;
  } steps[] = {{1.0f, 0.0f, 0.0f},
               {2.0f, 10.0f, 2.0f},
               {3.0f, 10.0f, 2.0f},
               {4.0f, 0.0f, 2.0f},
               {5.0f, 10.0f, 5.0f}};
  for (const auto& step : steps) {
    source.GetImp().outSignal.value = step.signal;
    source.GetImp().outClock.value = step.clock;
    // The new signal and clock must reach the module within the same run; a block of delay would
    // show 0 instead of 2 at the second step.
    harness.RunBlock();
    EXPECT_EQ(module.GetImp().outSignal.samples[0], step.held) << step.signal;
  }
}

}  // namespace
