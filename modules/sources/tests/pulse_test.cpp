/*
 * Checks a triggered pulse generator whose pulse also feeds a resonant filter with low, band and
 * high pass outputs. Most tests drive a bare PulseImp: they set input voltages, call Process for a
 * block, then read output samples, LED values or internal state. Settings must be written before
 * the Process call that should see them, and a new pulse needs a trigger that was low in an
 * earlier block. State carries over between blocks, so the order of calls within a test matters.
 * The last test goes through the module graph instead and checks the declared inputs and outputs.
 */
#include "modules/sources/pulse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "modules/tests/support/module_harness.h"

namespace {

using QuorvaneModules::Pulse;
using QuorvaneModules::PulseImp;

// A 9-sample pulse starts and ends inside one block of this size, while a 4410-sample pulse runs
// into its 201st block.
constexpr std::uint64_t kBlock = 22;

// Samples of outPulse above 0 from a trigger on, over at most maxBlocks blocks.
std::uint64_t PulseLength(PulseImp& pulse, int maxBlocks) {
  pulse.inTrig.value = 10.0f;
  std::uint64_t length = 0;
  for (int b = 0; b < maxBlocks; ++b) {
    pulse.Process(kBlock);
    // Pulses start on a rising edge, so one high block is enough; the later blocks only count the
    // rest of the pulse.
    pulse.inTrig.value = 0.0f;
    for (std::uint64_t i = 0; i < kBlock; ++i) length += pulse.outPulse.samples[i] > 0.0f ? 1 : 0;
  }
  return length;
}

TEST(PulseImp, PulseLengthsInSamples) {
  struct Case {
    float volts;
    bool x100;
    float rate;
    std::uint64_t samples;
  };
  // The length is 2^volts microseconds, times 100 with x100 on, rounded to whole samples and at
  // least 1. For example 2^7.6865 is about 206 us, which is 9.08 samples at 44100 Hz and 9.89 at
  // 48000 Hz, giving 9 and 10.
  const Case cases[] = {
      {7.6865005f, false, 44100.0f, 9},                                     // 206 us
      {7.6865005f, false, 48000.0f, 10},  {6.643856f, false, 44100.0f, 4},  // 100 us: 4.41 samples
      {7.6865005f, true, 44100.0f, 908},                                    // 20.6 ms
      {16.60964f, false, 44100.0f, 4410},                                   // 100 ms
      {0.0f, false, 44100.0f, 1},    // 1 us: less than a sample
      {-40.0f, false, 44100.0f, 1},  // below the length limit
  };
  for (const Case& c : cases) {
    PulseImp pulse(c.rate);
    pulse.inPulseLength.value = c.volts;
    pulse.inX100.value = c.x100 ? 10.0f : 0.0f;
    // 250 blocks cover 5500 samples, more than the longest case of 4410, so no count is cut short.
    EXPECT_EQ(PulseLength(pulse, 250), c.samples) << c.volts << " x100 " << c.x100;
  }
  // x100 at the knob's maximum: 10 s.
  PulseImp longest(44100.0f);
  longest.inPulseLength.value = 16.60964f;
  longest.inX100.value = 10.0f;
  longest.inTrig.value = 10.0f;
  longest.Process(kBlock);
  // Ten seconds would take over 20000 blocks to play, so the total is rebuilt from the samples
  // left after one block plus that block. The tolerance of 1 allows for float rounding in the
  // length.
  EXPECT_NEAR(static_cast<double>(longest.remaining + kBlock), 441000.0, 1.0);
  EXPECT_EQ(*longest.outX100Led.valueAddress, 10.0f);
}

TEST(PulseImp, TriggersFromJackAndButtonStartOnePulse) {
  PulseImp pulse(44100.0f);
  pulse.inTrig.value = 5.0f;
  pulse.inManualTrig.value = 10.0f;
  pulse.Process(kBlock);
  // The default length gives 9 samples, so index 8 is the last high one and index 9 the first at
  // zero.
  EXPECT_EQ(pulse.outPulse.samples[8], 10.0f);
  EXPECT_EQ(pulse.outPulse.samples[9], 0.0f);
  EXPECT_EQ(*pulse.outTrigLed.valueAddress, 10.0f);
  pulse.Process(kBlock);  // both held high: no new edge
  EXPECT_EQ(pulse.outPulse.samples[0], 0.0f);
  EXPECT_FLOAT_EQ(*pulse.outTrigLed.valueAddress, 10.0f * 0.9989985f);

  // A trigger during a pulse restarts its count with the new height.
  pulse.inTrig.value = 0.0f;
  // Both triggers must be low for a block before the jack can give a new edge.
  pulse.inManualTrig.value = 0.0f;
  pulse.inPulseLength.value = 16.60964f;
  pulse.Process(kBlock);
  pulse.inTrig.value = 5.0f;
  pulse.Process(kBlock);
  pulse.inTrig.value = 0.0f;
  pulse.inAmplitude.value = 4.0f;
  pulse.Process(kBlock);
  pulse.inTrig.value = 5.0f;
  pulse.Process(kBlock);
  EXPECT_EQ(pulse.outPulse.samples[0], 4.0f);
  // A restarted count has lost one block: 4410 - 22 = 4388. Without the restart three blocks would
  // be gone, leaving 4344.
  EXPECT_EQ(pulse.remaining, 4410u - kBlock);
}

TEST(PulseImp, HeightFromAmplitudeAndVelocity) {
  struct Case {
    float amp;
    float velocity;
    float out;
  };
  // The height is amp * 2^velocity, so 5 V at -1 gives 2.5 V. The third case reaches 80 V and is
  // cut hard to 40 V; the soft limiter would have given 35 V. Negative amplitudes give 0.
  const Case cases[] = {{10.0f, 0.0f, 10.0f},
                        {10.0f, 1.0f, 20.0f},
                        {10.0f, 3.0f, 40.0f},
                        {5.0f, -1.0f, 2.5f},
                        {-3.0f, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    PulseImp pulse(44100.0f);
    pulse.inAmplitude.value = c.amp;
    pulse.inDynamics.value = c.velocity;
    pulse.inTrig.value = 10.0f;
    pulse.Process(kBlock);
    EXPECT_EQ(pulse.outPulse.samples[0], c.out) << c.amp << " " << c.velocity;
  }
  PulseImp loud(44100.0f);
  loud.inDynamics.value = 3.0f;
  loud.inTrig.value = 10.0f;
  loud.Process(kBlock);
  EXPECT_EQ(loud.pulseHeight, 80.0f);  // the filter gets the unlimited height
}

TEST(PulseImp, ResonantFilterOutputs) {
  PulseImp pulse(44100.0f);
  pulse.inPulseLength.value = 16.60964f;  // 100 ms: the filter settles on the plateau
  pulse.inTrig.value = 10.0f;
  pulse.Process(kBlock);
  // Expected first samples of a state variable filter at 1000 Hz with damping sqrt(2), starting
  // from empty state: the high pass is the input times h, and the band pass is that times g. Here
  // g is about 0.0714 and h about 0.904, so 10 V gives roughly 9.04 V and 0.65 V.
  const float g = std::tan(1000.0f * 3.1415927f / 44100.0f);
  const float h = 1.0f / ((g + 1.4142135f) * g + 1.0f);
  EXPECT_NEAR(pulse.outHP.samples[0], 10.0f * h, 1e-4f);
  EXPECT_NEAR(pulse.outBP.samples[0], 10.0f * h * g, 1e-4f);
  // 101 blocks make 2222 samples, still inside the 4410-sample pulse, so the input is a constant
  // 10 V. The held trigger does not start another pulse.
  for (int b = 0; b < 100; ++b) pulse.Process(kBlock);
  EXPECT_NEAR(pulse.outLP.samples[kBlock - 1], 10.0f, 1e-3f);
  EXPECT_NEAR(pulse.outBP.samples[kBlock - 1], 0.0f, 1e-3f);
  EXPECT_NEAR(pulse.outHP.samples[kBlock - 1], 0.0f, 1e-3f);
  for (const auto* out : {&pulse.outLP, &pulse.outBP, &pulse.outHP, &pulse.outPulse}) {
    EXPECT_EQ(out->length, static_cast<std::int64_t>(kBlock));
    EXPECT_EQ(out->zeroCount, 0);
  }

  // The cutoff changes only at the next trigger.
  const float before = pulse.g;
  pulse.inTrig.value = 0.0f;
  pulse.inCutoff.value = 4.0f;
  pulse.Process(kBlock);
  EXPECT_EQ(pulse.g, before);
  pulse.inTrig.value = 10.0f;
  pulse.Process(kBlock);
  // Cutoff is one octave per volt from 261.63 Hz, so 4 V gives a factor of 16, about 4186 Hz.
  EXPECT_FLOAT_EQ(pulse.g, std::tan(261.62558f * 16.0f * 3.1415927f / 44100.0f));

  // Cutoffs are held within 20 Hz to 20 kHz.
  pulse.inTrig.value = 0.0f;
  pulse.inCutoff.value = 40.0f;
  pulse.Process(kBlock);
  pulse.inTrig.value = 10.0f;
  pulse.Process(kBlock);
  EXPECT_FLOAT_EQ(pulse.g, std::tan(20000.0f * 3.1415927f / 44100.0f));
}

TEST(PulseImp, SoftLimiterBendsTowardFortyVolts) {
  struct Case {
    float in;
    float out;
  };
  // Up to 20 V the value passes unchanged; beyond that the size becomes 40 - 400 / |x|, with the
  // sign kept. Both forms give 20 at 20 V with the same slope, so the curve has no kink there. 30
  // V becomes about 26.67 V.
  const Case cases[] = {{0.0f, 0.0f},
                        {20.0f, 20.0f},
                        {-20.0f, -20.0f},
                        {30.0f, 40.0f - 400.0f / 30.0f},
                        {-30.0f, -40.0f + 400.0f / 30.0f},
                        {1e6f, 40.0f - 400.0f / 1e6f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(PulseImp::Limit(c.in), c.out) << c.in;
}

TEST(PulseImp, FilterGainRampsAndLightsTheClipLed) {
  PulseImp pulse(44100.0f);
  pulse.inPulseLength.value = 16.60964f;
  pulse.inTrig.value = 10.0f;
  for (int b = 0; b < 60; ++b) pulse.Process(kBlock);  // LP settled at 10 V
  EXPECT_EQ(*pulse.outClipLed.valueAddress, 0.0f);

  // 0 to 1 V: the gain doubles over one block.
  pulse.inFilterGain.value = 1.0f;
  pulse.Process(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    // The ramp is exponential: sample 0 still has the old gain, and sample 21 reaches 10 *
    // 2^(21/22), about 19.4 V. That stays under the 20 V bend, so the clip LED remains dark.
    EXPECT_NEAR(pulse.outLP.samples[i], 10.0f * std::exp2(static_cast<float>(i) / kBlock), 2e-3f);
  }
  EXPECT_FLOAT_EQ(*pulse.outClipLed.valueAddress, 0.0f);

  // x1000: 10000 V bent to 39.96 V, clip LED fully lit.
  pulse.inFilterGain.value = 9.965784f;
  // The first block ramps up to the new gain and the second holds it, so the last sample shows the
  // full x1000.
  pulse.Process(kBlock);
  pulse.Process(kBlock);
  EXPECT_NEAR(pulse.outLP.samples[kBlock - 1], 40.0f - 400.0f / 10000.0f, 1e-3f);
  EXPECT_EQ(*pulse.outClipLed.valueAddress, 10.0f);
  // Beyond the knob the gain stays at x1000.
  pulse.inFilterGain.value = 20.0f;
  pulse.Process(kBlock);
  // An unlimited 2^20 would bring the output to almost 40 V, well outside the tolerance around
  // 39.96 V.
  EXPECT_NEAR(pulse.outLP.samples[kBlock - 1], 40.0f - 400.0f / 10000.0f, 1e-3f);
}

TEST(PulseImp, SecondEntryRestartsOnTheNextBlock) {
  PulseImp pulse(44100.0f);
  pulse.inPulseLength.value = 16.60964f;
  pulse.inTrig.value = 10.0f;
  pulse.Process(kBlock);
  ASSERT_GT(pulse.remaining, 0u);
  pulse.ProcessSecond(kBlock);
  EXPECT_GT(pulse.remaining, 0u);  // only requested
  // The trigger is still at 10 V here, yet the restart leaves no pulse running.
  pulse.Process(kBlock);
  EXPECT_EQ(pulse.remaining, 0u);
  EXPECT_EQ(pulse.outPulse.samples[0], 0.0f);
  EXPECT_NEAR(pulse.outLP.samples[0], 0.0f, 1e-20f);  // the filter was cleared
}

TEST(Pulse, Declarations) {
  module_test::ModuleHarness harness;
  auto& pulse = harness.Add<Pulse>();
  const Quorvane::VarInputDesc* length = pulse.GetCVInputDesc("inPulseLength");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->kind, Quorvane::VarInputDesc::kKnob);
  EXPECT_FALSE(length->hasDefault);
  EXPECT_EQ(length->userValue, 7.6865005f);
  EXPECT_EQ(pulse.GetCVInputDesc("inX100")->allowedValues, (std::vector<float>{0.0f, 10.0f}));
  EXPECT_EQ(pulse.GetCVInputDesc("inAmplitude")->defaultValue, 5.0f);
  EXPECT_EQ(pulse.GetCVInputDesc("inAmplitude")->userValue, 10.0f);
  EXPECT_EQ(pulse.GetCVInputDesc("inManualTrig")->kind, Quorvane::VarInputDesc::kButton);
  EXPECT_EQ(pulse.GetCVInputDesc("inDynamics")->kind, Quorvane::VarInputDesc::kUnipolarModulation);
  EXPECT_EQ(pulse.GetCVInputDesc("inTrig")->displayName, "Trig");
  for (const char* out : {"outPulse", "outLP", "outBP", "outHP"})
    EXPECT_TRUE(pulse.HasAudioOutput(out));
  for (const char* led : {"outTrigLed", "outClipLed", "outX100Led"})
    EXPECT_TRUE(pulse.HasLedOutput(led));

  // The panel button triggers through the graph.
  Quorvane::StoreSharedValue(pulse.GetCVInputValue("inManualTrig"), 10.0f);
  harness.RunBlock();
  // 10 V matches the user value of inAmplitude, not its default value of 5.
  EXPECT_EQ(pulse.GetImp().outPulse.samples[0], 10.0f);
  EXPECT_EQ(*pulse.GetLedOutputValue("outTrigLed"), 10.0f);
}

}  // namespace
