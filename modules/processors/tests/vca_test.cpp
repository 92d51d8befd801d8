/*
 * Checks the single and the dual VCA on three levels: bare DSP objects fed by hand, the controls
 * their modules declare, and a VCA running inside a graph. The DSP tests feed the inputs, choose
 * whether an output is read as a buffer or as a constant, set the control values, run blocks and
 * then look at samples, length and zeroCount. Smoothers, ramps and LEDs carry state from one block
 * to the next, so the number and order of ProcessBlock calls matter. The graph tests need both
 * types registered before they create modules.
 */
#include "modules/processors/vca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"

namespace {

using QuorvaneModules::DualVCAImp;
using QuorvaneModules::VCAImp;

constexpr float kRate = 44100.0f;
// 22 samples at 44100 Hz last about 0.5 ms, half the time constant of the 1 ms smoothers, so
// smoothing is still visible at the end of a block.
constexpr std::uint64_t kBlock = 22;

// An ownerless buffer that an audio input reads, as from a connected producer.
struct Source {
  nd4::OutputBuffer buffer{nullptr, {}, 0.0f};
  void Fill(float value) {
    std::fill(buffer.samples, buffer.samples + nd4::kMaxBlockSize, value);
    buffer.MarkWritten(nd4::kMaxBlockSize);
  }
  void Set(const std::vector<float>& samples) {
    std::copy(samples.begin(), samples.end(), buffer.samples);
    buffer.MarkWritten(static_cast<std::int64_t>(samples.size()));
  }
  // The input keeps a pointer to the buffer inside this object, so the Source must outlive the
  // processing and stay where it is. Later calls of Fill or Set reach the input without feeding it
  // again.
  void Feed(nd4::InputBuffer& input) { input.sourceBuffer = &buffer; }
};

// A CV source handed to an input as a per-block constant.
struct Constant {
  float value = 0.0f;
  void Feed(nd4::InputBuffer& input) {
    // The input points at the member itself, so a test can assign a new value between blocks and
    // the next block reads it. There is just one float behind the pointer: reading past index 0
    // would leave the object.
    input.data = &value;
    input.carriesBlockConstant = true;
  }
};

// An output that an audio input reads as a buffer (not as a constant).
void ReadAsBuffer(nd4::OutputBuffer& out) {
  // A fresh output counts as read as a constant and would get one unsmoothed value per block.
  // Tests that look at single samples or at smoothing have to call this before the first block.
  out.readerCount = 1;
}

// The gain a settled VCA applies: steady inputs, enough blocks for the 1 ms
// smoothers to settle, a unit signal.
float SettledGain(float mode, float bias, float cvA, float vel) {
  VCAImp vca(kRate);
  Constant signal{1.0f};
  Constant a{cvA};
  signal.Feed(vca.inSignal);
  a.Feed(vca.inAmplitude1);
  ReadAsBuffer(vca.outSignal);
  vca.inMode.value = mode;
  vca.inBias.value = bias;
  vca.inDynamics.value = vel;
  // 100 blocks are 2200 samples, about 50 ms or 50 time constants, so nothing of the approach from
  // 0 is left in the last sample. With a signal of 1 the output equals the gain, and the gain
  // limit of 50 shows because it lies below the output limit of 100.
  for (int i = 0; i < 100; ++i) vca.ProcessBlock(kBlock);
  return vca.outSignal.samples[kBlock - 1];
}

TEST(VCA, GainLawPerModeWithLimits) {
  struct Case {
    float mode, bias, cvA, vel, expectedGain;
  };
  // The expected value is 2^vel x scale x (bias + cvA), limited to 0..50 in unipolar mode and to
  // -50..50 in the others. For example {1, 10, 1000, 0} gives 0.2 x 1010 = 202, which is cut to
  // 50.
  const Case cases[] = {
      {0, 10, 0, 0, 1.0f},  // unipolar: 0.1 per volt
      {0, 5, 0, 0, 0.5f},
      {1, 5, 0, 0, 1.0f},     // bipolar: 0.2 per volt
      {1, 0, -10, 0, -2.0f},  // inversion
      {2, 0, -10, 0, -2.0f},  // ring is bipolar
      {0, 0, -10, 0, 0.0f},   // unipolar never goes negative
      {0, 10, 0, 1, 2.0f},    // "Vel" +1 V doubles
      {0, 10, 0, -1, 0.5f},
      {0, 5, 3, 0, 0.8f},  // bias and CV add
      {1, 10, 1000, 0, 50.0f},
      {1, 0, -1000, 0, -50.0f},
      {2, 0, 1000, 5, 50.0f},
      // Mode thresholds: 0.49 unipolar, 0.5 bipolar, 1.5 ring, limited first.
      {0.49f, 5, 0, 0, 0.5f},
      {0.5f, 5, 0, 0, 1.0f},
      {1.5f, 0, -10, 0, -2.0f},
      {-3.0f, 5, 0, 0, 0.5f},
      {7.0f, 0, -10, 0, -2.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(SettledGain(c.mode, c.bias, c.cvA, c.vel), c.expectedGain, 1e-4)
        << "mode " << c.mode << " bias " << c.bias << " cvA " << c.cvA << " vel " << c.vel;
  }
}

// The gain is 2^4 x 0.1 x 10 = 16, so a 10 V signal would give 160 V. This checks the second
// limit, on the product, as the gain itself is well below 50.
TEST(VCA, OutputIsLimitedToOneHundredVolts) {
  VCAImp vca(kRate);
  Constant signal{10.0f};
  signal.Feed(vca.inSignal);
  ReadAsBuffer(vca.outSignal);
  vca.inBias.value = 10.0f;
  vca.inDynamics.value = 4.0f;  // gain 16
  vca.ProcessBlock(kBlock);
  // The very first sample already has the full gain: bias does not ramp in the first block, and
  // both CV smoothers rest at 0.
  EXPECT_EQ(vca.outSignal.samples[0], 100.0f);
  signal.value = -10.0f;
  vca.ProcessBlock(kBlock);
  EXPECT_EQ(vca.outSignal.samples[kBlock - 1], -100.0f);
}

TEST(VCA, ModeLedShowsTheActiveModeAndTheOldOneFades) {
  VCAImp vca(kRate);
  vca.inMode.value = 1.0f;
  vca.ProcessBlock(kBlock);  // silent (no signal): LEDs are still driven
  EXPECT_EQ(vca.outModeBipolarLed.value, 10.0f);
  EXPECT_EQ(vca.outModeUnipolarLed.value, 0.0f);
  vca.inMode.value = 2.0f;
  vca.ProcessBlock(kBlock);
  EXPECT_EQ(vca.outModeRingLed.value, 10.0f);
  // The fade multiplies by 0.996 once per block, and the block that switches the mode already
  // counts as the first step: 10 x 0.996 = 9.96. That is why the counter below starts at 1.
  EXPECT_FLOAT_EQ(vca.outModeBipolarLed.value, 9.96f);
  int blocks = 1;
  // The cap on blocks ends the loop even if the LED does not reach exactly 0, so that a failure
  // shows up in the count instead of as a hang.
  while (vca.outModeBipolarLed.value > 0.0f && blocks < 10000) {
    vca.ProcessBlock(kBlock);
    ++blocks;
    EXPECT_EQ(vca.outModeRingLed.value, 10.0f);
  }
  // 10 x 0.996^k falls below 0.0001 after 2873 blocks.
  EXPECT_NEAR(blocks, 2873, 2);
}

// Silence depends on the inputs, not on the computed gain. A CV of -5 V in unipolar mode gives a
// gain of 0, yet the block is computed and marked as 22 written samples, while a silenced output
// is marked over 256 samples whatever the block length.
TEST(VCA, SilenceRules) {
  struct Case {
    const char* name;
    bool connectSignal;
    float signal, bias, cvA;
    bool silenced;
  };
  const Case cases[] = {
      {"no signal", false, 0, 10, 0, true},
      {"signal constant 0", true, 0, 10, 0, true},
      {"bias 0, no CV", true, 1, 0, 0, true},
      {"negative control sum", true, 1, 0, -5, false},  // gain 0, not silenced
      {"bias only", true, 1, 5, 0, false},
  };
  for (const Case& c : cases) {
    VCAImp vca(kRate);
    Constant signal{c.signal};
    Constant a{c.cvA};
    if (c.connectSignal) signal.Feed(vca.inSignal);
    if (c.cvA != 0.0f) a.Feed(vca.inAmplitude1);
    ReadAsBuffer(vca.outSignal);
    // A value that no case can produce, with the buffer marked as not silent. If the block left
    // the output alone, the 7 would still be there at the end.
    vca.outSignal.samples[0] = 7.0f;  // stale data of an earlier block
    vca.outSignal.zeroCount = 0;
    vca.inBias.value = c.bias;
    vca.ProcessBlock(kBlock);
    if (c.silenced) {
      EXPECT_EQ(vca.outSignal.zeroCount, 256) << c.name;
      EXPECT_EQ(vca.outSignal.length, 256) << c.name;
    } else {
      EXPECT_EQ(vca.outSignal.zeroCount, 0) << c.name;
      EXPECT_EQ(vca.outSignal.length, static_cast<std::int64_t>(kBlock)) << c.name;
    }
    EXPECT_NE(vca.outSignal.samples[0], 7.0f) << c.name;
  }
}

// Left unmarked, the output is read as a constant, so the VCA takes the raw inputs once: 2 x 0.1 x
// (2 + 3) x 2^1 = 2 V, stored at index 0 with a length of 1.
TEST(VCA, OutputReadByCVInputsIsOneUnsmoothedValue) {
  VCAImp vca(kRate);
  Constant signal{2.0f};
  Constant a{3.0f};
  signal.Feed(vca.inSignal);
  a.Feed(vca.inAmplitude1);
  ASSERT_TRUE(vca.outSignal.IsReadAsConstant());
  vca.inBias.value = 2.0f;
  vca.inDynamics.value = 1.0f;
  vca.ProcessBlock(kBlock);
  EXPECT_EQ(vca.outSignal.length, 1);
  EXPECT_EQ(vca.outSignal.zeroCount, 0);
  EXPECT_FLOAT_EQ(vca.outSignal.samples[0], 2.0f * 0.1f * (2.0f + 3.0f) * 2.0f);
  EXPECT_EQ(vca.vca.smootherA.state, 0.0f);  // the smoothers did not run
}

// A change of bias moves the gain along a straight line, while a change of dynamics moves the
// exponent along a straight line. Halfway, at sample 11, the bias ramp gives 0.1 x 7.5 = 0.75 and
// the dynamics ramp gives 0.5 x 2^0.5, about 0.707.
TEST(VCA, BiasAndVelocityChangesRampAcrossTheBlock) {
  for (const bool rampBias : {true, false}) {
    VCAImp vca(kRate);
    Constant signal{1.0f};
    signal.Feed(vca.inSignal);
    ReadAsBuffer(vca.outSignal);
    vca.inBias.value = 5.0f;
    vca.ProcessBlock(kBlock);
    EXPECT_FLOAT_EQ(vca.outSignal.samples[0], 0.5f);  // first block: no ramp
    if (rampBias) {
      vca.inBias.value = 10.0f;
    } else {
      vca.inDynamics.value = 1.0f;
    }
    vca.ProcessBlock(kBlock);
    for (std::uint64_t i = 0; i < kBlock; ++i) {
      // The ramp starts at the old value on sample 0 and stands at 21/22 of the way on the last
      // sample. The target itself belongs to the first sample of the next block.
      const float t = static_cast<float>(i) / kBlock;
      const float expected = rampBias ? 0.1f * (5.0f + 5.0f * t) : 0.5f * std::exp2(t);
      EXPECT_NEAR(vca.outSignal.samples[i], expected, 1e-6) << i;
    }
  }
}

TEST(VCA, RingModeTakesControlInputsWithoutSmoothing) {
  VCAImp vca(kRate);
  Constant signal{1.0f};
  Source square;
  signal.Feed(vca.inSignal);
  square.Feed(vca.inAmplitude1);
  ReadAsBuffer(vca.outSignal);
  std::vector<float> edge(kBlock, 0.0f);
  std::fill(edge.begin() + 11, edge.end(), 5.0f);
  square.Set(edge);
  const float coefficient = static_cast<float>(std::exp(-1000.0 / 44100.0));

  // Bipolar comes again after ring to check that leaving ring mode brings the 1 ms smoothing back,
  // as the smoothers are reconfigured only when their time constant changes.
  for (const float mode : {1.0f, 2.0f, 1.0f}) {
    vca.inMode.value = mode;
    square.Fill(0.0f);
    // Bias is 0 here, so a CV counted as silent would make the VCA return before it feeds the
    // smoothers, and they would keep the level of the last edge instead of settling.
    square.buffer.zeroCount = 0;
    // 50 blocks are 1100 samples, about 25 time constants. That takes the state below the 1e-7 at
    // which it drops to exactly 0, which the exact comparison of sample 10 relies on.
    for (int i = 0; i < 50; ++i) vca.ProcessBlock(kBlock);  // settle at 0
    square.Set(edge);
    vca.ProcessBlock(kBlock);
    EXPECT_EQ(vca.outSignal.samples[10], 0.0f);
    if (mode == 2.0f) {
      EXPECT_FLOAT_EQ(vca.outSignal.samples[11], 1.0f) << "sharp edge in ring mode";
    } else {
      // The first smoothed sample has covered 1 - 0.9776 of the step, about 0.022. After the 11
      // samples left in the block the gain is about 0.22, hence the bound of 0.3.
      EXPECT_NEAR(vca.outSignal.samples[11], 1.0f * (1.0f - coefficient), 1e-5) << "1 ms smoothing";
      EXPECT_LT(vca.outSignal.samples[kBlock - 1], 0.3f);
    }
  }
}

// Steady bias and dynamics with moving CVs: every output sample is bit for
// bit the gain law worked out one sample at a time, while CV B is silent at
// rest, starts, and dies away again (its smoother's tail must still count).
TEST(VCA, SteadyControlsGiveTheGainLawSampleBySample) {
  for (const float mode : {0.0f, 1.0f}) {
    for (const bool constantSignal : {false, true}) {
      VCAImp vca(kRate);
      Source signal, a, b;
      Constant signalConstant{-3.0f};
      if (constantSignal) {
        signalConstant.Feed(vca.inSignal);
      } else {
        signal.Feed(vca.inSignal);
      }
      a.Feed(vca.inAmplitude1);
      b.Feed(vca.inAmplitude2);
      ReadAsBuffer(vca.outSignal);
      vca.inMode.value = mode;
      vca.inBias.value = 1.5f;
      vca.inDynamics.value = 0.5f;
      const float coefficient = vca.vca.smootherA.coefficient;
      const float oneMinus = vca.vca.smootherA.oneMinusCoefficient;
      // The smoothing step restated for the test. Once the input is 0 and the state is below 1e-7,
      // the state becomes exactly 0, so a tail ends instead of shrinking on through ever smaller
      // numbers.
      const auto smooth = [&](float& state, float x) {
        if (x != 0.0f || std::fabs(state) >= 1e-7f) {
          state = state * coefficient + x * oneMinus;
        } else {
          state = 0.0f;
        }
        return state;
      };
      // Power and scale are multiplied first, and the sum below adds CV A, bias and CV B in that
      // order. Float arithmetic rounds at each step, so another grouping could differ in the last
      // bit and fail the exact comparison.
      const float powerScale = std::exp2(0.5f) * (mode == 0.0f ? 0.1f : 0.2f);
      const float lowerGain = mode == 0.0f ? 0.0f : -50.0f;
      float stateA = 0.0f, stateB = 0.0f;
      for (int block = 0; block < 40; ++block) {
        std::vector<float> x(kBlock), cvA(kBlock), cvB(kBlock, 0.0f);
        for (std::uint64_t i = 0; i < kBlock; ++i) {
          const float t = static_cast<float>(block * kBlock + i);
          x[i] = 4.0f * std::sin(0.05f * t);
          cvA[i] = 3.0f + 2.0f * std::sin(0.011f * t);
          if (block == 4 || block == 5) cvB[i] = -2.0f + 0.1f * static_cast<float>(i);
        }
        signal.Set(x);
        a.Set(cvA);
        // CV B plays in blocks 4 and 5 only, which leads the VCA through its branch for a resting
        // smoother B, into the one that feeds both, and back again once the tail has ended.
        if (block == 4 || block == 5) {
          b.Set(cvB);
        } else {
          b.buffer.Silence(nd4::kMaxBlockSize);
        }
        vca.ProcessBlock(kBlock);
        for (std::uint64_t i = 0; i < kBlock; ++i) {
          const float sa = smooth(stateA, cvA[i]);
          const float sb = smooth(stateB, cvB[i]);
          const float gain = std::min(std::max(powerScale * (sa + 1.5f + sb), lowerGain), 50.0f);
          const float in = constantSignal ? -3.0f : x[i];
          const float expected = std::min(std::max(gain * in, -100.0f), 100.0f);
          ASSERT_EQ(vca.outSignal.samples[i], expected)
              << "mode " << mode << " block " << block << " sample " << i;
        }
      }
      // After block 5 there are 34 blocks left, 748 samples or about 17 time constants, enough for
      // the tail of CV B to fall below 1e-7 and end at exactly 0.
      EXPECT_EQ(vca.vca.smootherB.state, 0.0f);
    }
  }
}

TEST(VCA, NewSampleRateRecomputesTheSmoothers) {
  VCAImp vca(kRate);
  EXPECT_FLOAT_EQ(vca.vca.smootherA.coefficient, std::exp(-1.0f / (0.001f * 44100.0f)));
  vca.SetSampleRate(48000.0f);
  // The coefficients are worked out inside ProcessBlock, so a block has to run before the new rate
  // shows. It needs no signal, because this step comes before the test for silence.
  vca.ProcessBlock(kBlock);
  EXPECT_FLOAT_EQ(vca.vca.smootherA.coefficient, std::exp(-1.0f / (0.001f * 48000.0f)));
  EXPECT_FLOAT_EQ(vca.vca.smootherB.coefficient, std::exp(-1.0f / (0.001f * 48000.0f)));
}

// ---------------------------------------------------------------------------

TEST(DualVCA, OneGainForBothChannels) {
  // In bipolar mode a bias of 5 V gives a gain of 0.2 x 5 = 1, so both outputs repeat their
  // inputs.
  DualVCAImp dual(kRate);
  Constant left{1.0f};
  Constant right{-3.0f};
  left.Feed(dual.inSignal[0]);
  right.Feed(dual.inSignal[1]);
  ReadAsBuffer(dual.outSignal[0]);
  ReadAsBuffer(dual.outSignal[1]);
  dual.inBias.value = 5.0f;
  dual.inMode.value = 1.0f;
  dual.ProcessBlock(kBlock);
  EXPECT_FLOAT_EQ(dual.outSignal[0].samples[5], 1.0f);
  EXPECT_FLOAT_EQ(dual.outSignal[1].samples[5], -3.0f);

  // A silent channel is computed (as gain x 0) while the other one plays.
  right.value = 0.0f;
  dual.ProcessBlock(kBlock);
  EXPECT_EQ(dual.outSignal[1].zeroCount, 0);
  EXPECT_EQ(dual.outSignal[1].samples[5], 0.0f);
  EXPECT_FLOAT_EQ(dual.outSignal[0].samples[5], 1.0f);
  // Both silent: both outputs silenced.
  left.value = 0.0f;
  dual.ProcessBlock(kBlock);
  EXPECT_EQ(dual.outSignal[0].zeroCount, 256);
  EXPECT_EQ(dual.outSignal[1].zeroCount, 256);
}

// Both VCAs get the same inputs. When CV and bias are 0, the single one silences its output at
// once, while the dual one plays on until its smoothers have reached exactly 0.
TEST(DualVCA, SmootherTailKeepsItRunningWhereTheVCAFallsSilent) {
  VCAImp vca(kRate);
  DualVCAImp dual(kRate);
  Constant signal{1.0f};
  Constant cv{5.0f};
  signal.Feed(vca.inSignal);
  signal.Feed(dual.inSignal[0]);
  cv.Feed(vca.inAmplitude1);
  cv.Feed(dual.inAmplitude1);
  ReadAsBuffer(vca.outSignal);
  ReadAsBuffer(dual.outSignal[0]);
  ReadAsBuffer(dual.outSignal[1]);
  for (int i = 0; i < 10; ++i) {
    vca.ProcessBlock(kBlock);
    dual.ProcessBlock(kBlock);
  }
  cv.value = 0.0f;  // CV falls silent, "Bias" is 0
  vca.ProcessBlock(kBlock);
  dual.ProcessBlock(kBlock);
  EXPECT_EQ(vca.outSignal.zeroCount, 256);
  EXPECT_EQ(dual.outSignal[0].zeroCount, 0);
  EXPECT_GT(dual.outSignal[0].samples[0], 0.0f);
  EXPECT_LT(dual.outSignal[0].samples[kBlock - 1], dual.outSignal[0].samples[0]);
  int blocks = 0;
  // Smoother A starts near 5 V and needs about 780 samples to fall below 1e-7, which is some 36
  // blocks. The bounds below are wide on purpose and only rule out an immediate stop and a tail
  // without end.
  while (dual.outSignal[0].zeroCount == 0 && blocks < 1000) {
    dual.ProcessBlock(kBlock);
    ++blocks;
  }
  EXPECT_EQ(dual.vca.smootherA.state, 0.0f);
  EXPECT_LT(blocks, 1000);
  EXPECT_GT(blocks, 5);
}

TEST(DualVCA, ConstantPathOnlyWhenBothOutputsAreReadAsConstants) {
  DualVCAImp dual(kRate);
  Constant left{1.0f};
  Constant right{2.0f};
  left.Feed(dual.inSignal[0]);
  right.Feed(dual.inSignal[1]);
  dual.inBias.value = 5.0f;
  dual.ProcessBlock(kBlock);  // both read as constants
  EXPECT_EQ(dual.outSignal[0].length, 1);
  EXPECT_EQ(dual.outSignal[1].length, 1);
  EXPECT_FLOAT_EQ(dual.outSignal[1].samples[0], 1.0f);

  // Only the second is read as a constant: the full loop runs; that output
  // holds the last sample's value at its first position.
  ReadAsBuffer(dual.outSignal[0]);
  dual.inBias.value = 10.0f;
  // Bias moves from 5 to 10 V, so neither shortcut for steady controls applies. In the general
  // loop the second output has a stride of 0: each sample overwrites index 0 and the value for
  // sample 21 remains.
  dual.ProcessBlock(kBlock);
  EXPECT_EQ(dual.outSignal[0].length, static_cast<std::int64_t>(kBlock));
  EXPECT_EQ(dual.outSignal[1].length, 1);
  EXPECT_FLOAT_EQ(dual.outSignal[0].samples[0], 0.5f);  // bias ramp starts at 5 V
  EXPECT_FLOAT_EQ(dual.outSignal[1].samples[0], 2.0f * 0.1f * (5.0f + 5.0f * 21.0f / 22.0f));
}

// ---------------------------------------------------------------------------

// A CV source module for graph tests: one knob-less output.
class CVSourceImp : public nd4::Module<CVSourceImp> {
 public:
  explicit CVSourceImp(float rate) : Module(rate) {}
  // Nothing to compute: the output holds whatever the test wrote through CVSource::Value().
  void ProcessBlock(std::uint64_t) {}
  nd4::OutputVar outValue{this, "outValue", 0.0f};
};

class CVSource : public Quorvane::ModuleWrapper<CVSourceImp> {
 public:
  explicit CVSource(Quorvane::SynthState& state) : ModuleWrapper(state) {}
  void DeclareControls() override { DeclareCVOutput("Out", imp_.outValue); }
  float& Value() { return imp_.outValue.value; }
};

class VCAModules : public testing::Test {
 protected:
  // The factory is reached through one shared instance, so registering once for the whole suite is
  // enough for the tests that create modules by type name.
  static void SetUpTestSuite() {
    QuorvaneModules::RegisterVCAType();
    QuorvaneModules::RegisterDualVCAType();
  }
  void TearDown() override {
    // Runs while harness_ still exists, so the modules are released before the graph they were
    // created in goes away.
    for (Quorvane::Module* module : modules_) module->Release();
  }
  Quorvane::Module* Create(const std::string& type) {
    Quorvane::Module* module = Quorvane::ModuleFactory::GetInstance().CreateModule(type, *graph_);
    modules_.push_back(module);
    return module;
  }
  CVSource* AddSource() {
    auto* source = static_cast<CVSource*>(Quorvane::CreateModuleOf<CVSource>(*graph_));
    // CreateModule is handed the graph and a type name, whereas a source built directly from its
    // class, which is not registered, is added to the graph by this separate call.
    graph_->AddModule(source);
    modules_.push_back(source);
    return source;
  }
  void RunBlock() { harness_.RunBlock(); }

  // Must stay declared before graph_, which is initialised from its state member: members are
  // initialised in the order of their declaration.
  test_support::GraphHarness harness_{kBlock, kRate};
  Quorvane::SynthState* graph_ = harness_.state;
  std::vector<Quorvane::Module*> modules_;
};

TEST_F(VCAModules, DeclarationsOfBothTypes) {
  for (const char* type : {"VCA", "DualVCA"}) {
    Quorvane::Module* module = Create(type);
    ASSERT_NE(module, nullptr) << type;
    const Quorvane::VarInputDesc* vel = module->GetCVInputDesc("inDynamics");
    const Quorvane::VarInputDesc* bias = module->GetCVInputDesc("inBias");
    const Quorvane::VarInputDesc* mode = module->GetCVInputDesc("inMode");
    ASSERT_TRUE(vel && bias && mode) << type;
    EXPECT_EQ(vel->displayName, "Vel");
    EXPECT_EQ(vel->kind, 2);
    EXPECT_EQ(bias->kind, 4);
    EXPECT_EQ(bias->minimum, 0.0f);
    EXPECT_EQ(bias->maximum, 10.0f);
    EXPECT_TRUE(bias->hasDefault);
    EXPECT_EQ(bias->defaultValue, 5.0f);
    EXPECT_EQ(bias->userValue, 0.0f);  // starts at the DSP's 0, not the default
    EXPECT_EQ(mode->kind, 7);
    EXPECT_EQ(mode->allowedValues, (std::vector<float>{0.0f, 1.0f, 2.0f}));
    EXPECT_TRUE(module->HasAudioInput("inAmplitude1"));
    EXPECT_TRUE(module->HasAudioInput("inAmplitude2"));
    for (const char* led : {"outModeUnipolarLed", "outModeBipolarLed", "outModeRingLed"}) {
      EXPECT_NE(module->GetLedOutputValue(led), nullptr) << led;
    }
  }
  // The loop above created "VCA" first and "DualVCA" second, so index 0 is the single and index 1
  // the dual module. The dual one numbers its signal ports from 1, although the DSP arrays start
  // at 0.
  EXPECT_TRUE(modules_[0]->HasAudioInput("inSignal"));
  EXPECT_TRUE(modules_[0]->HasAudioOutput("outSignal"));
  EXPECT_TRUE(modules_[1]->HasAudioInput("inSignal1"));
  EXPECT_TRUE(modules_[1]->HasAudioInput("inSignal2"));
  EXPECT_TRUE(modules_[1]->HasAudioOutput("outSignal1"));
  EXPECT_TRUE(modules_[1]->HasAudioOutput("outSignal2"));
}

TEST_F(VCAModules, CVSourcesArriveAsPerBlockConstantsThroughTheGraph) {
  Quorvane::Module* vca = Create("VCA");
  CVSource* signal = AddSource();
  CVSource* envelope = AddSource();
  graph_->Connect(signal, "outValue", vca, "inSignal", 0);
  graph_->Connect(envelope, "outValue", vca, "inAmplitude1", 0);
  Quorvane::StoreSharedValue(vca->GetAudioInputLevel("inAmplitude1"), 10.0f);  // x2
  signal->Value() = 3.0f;
  envelope->Value() = 4.0f;  // 8 V after the level
  auto& imp = static_cast<QuorvaneModules::VCA*>(vca)->GetImp();
  // Nothing in this graph reads the output, so without this mark the VCA would write one
  // unsmoothed value and leave the last sample of the block untouched.
  ReadAsBuffer(imp.outSignal);
  for (int i = 0; i < 100; ++i) RunBlock();
  EXPECT_TRUE(imp.inSignal.carriesBlockConstant);
  EXPECT_TRUE(imp.inAmplitude1.carriesBlockConstant);
  EXPECT_NEAR(imp.outSignal.samples[kBlock - 1], 3.0f * 0.1f * 8.0f, 1e-5);

  envelope->Value() = 0.0f;  // a closed envelope and no bias silence the output at once
  RunBlock();
  // Smoother A still holds about 8 V at this point, but the single VCA does not look at its
  // smoothers when it decides on silence.
  EXPECT_EQ(imp.outSignal.zeroCount, 256);
}

}  // namespace
