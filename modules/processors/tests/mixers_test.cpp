/*
 * Checks the mixers' arithmetic and port naming, first on bare DSP objects and then on modules
 * connected in a graph. The DSP tests wire inputs by hand with Feed, set volumes and levels, call
 * Process and read the output buffers back. ReadAsBuffer decides which path a mixer takes: with a
 * reader on one of its outputs it fills a whole block, without one it computes a single value and
 * reports length 1. A first block applies its gains at once while later changes ramp, so the order
 * of setting values, Process and Reset matters throughout.
 */
#include "modules/processors/mixers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "modules/tests/support/module_harness.h"

namespace {

using QuorvaneModules::DualMixer;
using QuorvaneModules::MiniMixer;
using QuorvaneModules::MixerImp;
using QuorvaneModules::MultiMixerImp;

using Mix5 = MixerImp<5, false, false>;
using PolarizingMix5 = MixerImp<5, true, true>;
using Mix8 = MixerImp<8, false, false>;

// The graph tests also compare lengths with this after RunBlock, so it has to match the block
// length the harness runs.
constexpr std::uint64_t kBlock = 22;

// An ownerless buffer of samples 1, 2, 3, ... (times scale) that an input reads
// as its connected source.
struct Ramp {
  explicit Ramp(float scale = 1.0f) {
    // Each sample differs from its neighbours and none is zero, so a read at the wrong offset or a
    // dropped input changes the result.
    for (int i = 0; i < nd4::kMaxBlockSize; ++i) buffer.samples[i] = scale * (i + 1);
    buffer.MarkWritten(nd4::kMaxBlockSize);
  }
  float operator[](std::uint64_t i) const { return buffer.samples[i]; }
  nd4::OutputBuffer buffer{nullptr, {}, 0.0f};
};

// A per-block constant as the evaluation hands it to an input.
struct Constant {
  explicit Constant(float v) : value(v) {}
  float value;
};

// The input keeps a pointer into the ramp, so the ramp must stay alive and at the same address
// until the last Process call that reads it.
void Feed(nd4::InputBuffer& input, Ramp& ramp) {
  input.sourceBuffer = &ramp.buffer;
}
// Here data points at one float rather than a block; the flag tells the input not to step past it.
void Feed(nd4::InputBuffer& input, Constant& constant) {
  input.data = &constant.value;
  input.carriesBlockConstant = true;
}

// An audio input reads the output: the block path.
void ReadAsBuffer(nd4::OutputBuffer& output) {
  // Without this call a bare mixer sees no buffer reader and takes the constant path, as the tests
  // that leave it out rely on.
  output.readerCount = 1;
}

// The gain is volume / 5, held to at most 100 in magnitude, and the unipolar law also cuts
// negative volumes to 0. So 2.5 gives 0.5, -3 gives 0 or -0.6, and 1000 would give 200 but stops
// at 100.
TEST(MixerImp, VolumeLawsOfUnipolarAndBipolarMixers) {
  struct Case {
    float volume;
    float unipolarGain;
    float bipolarGain;
  };
  const Case cases[] = {{0.0f, 0.0f, 0.0f},        {2.5f, 0.5f, 0.5f},       {5.0f, 1.0f, 1.0f},
                        {10.0f, 2.0f, 2.0f},       {-3.0f, 0.0f, -0.6f},     {-5.0f, 0.0f, -1.0f},
                        {1000.0f, 100.0f, 100.0f}, {-1000.0f, 0.0f, -100.0f}};
  for (const Case& c : cases) {
    Mix5 mix(44100.0f);
    PolarizingMix5 polarizing(44100.0f);
    // At the highest gain the last sample of the block is 0.22 x 100 = 22, below the limit of 100
    // on one channel's contribution; with unscaled samples it would be 2200 and be cut.
    Ramp input(0.01f);  // small samples, so the contribution limit stays out of the way
    Feed(mix.inSignal[1], input);
    Feed(polarizing.inSignal[1], input);
    // Set before the first block, so the gain holds from sample 0 and one expected factor fits the
    // whole block.
    mix.inVolume[1].value = c.volume;
    polarizing.inVolume[1].value = c.volume;
    ReadAsBuffer(mix.outMix);
    ReadAsBuffer(polarizing.outMix);
    mix.Process(kBlock);
    polarizing.Process(kBlock);
    for (std::uint64_t i = 0; i < kBlock; ++i) {
      EXPECT_FLOAT_EQ(mix.outMix.samples[i], c.unipolarGain * input[i]) << c.volume << " " << i;
      EXPECT_FLOAT_EQ(polarizing.outMix.samples[i], c.bipolarGain * input[i]) << c.volume;
      EXPECT_FLOAT_EQ(polarizing.outSignal[1].samples[i], c.bipolarGain * input[i]) << c.volume;
    }
    EXPECT_EQ(mix.outMix.length, static_cast<std::int64_t>(kBlock));
    EXPECT_EQ(mix.outMix.zeroCount, 0);
  }
}

// A changed volume moves the gain linearly from the old value at sample 0 towards the new one,
// which is reached at the start of the next block. From 1 to 2 over 22 samples, sample 11 has gain
// 1.5, so input 12 gives 18.
TEST(MixerImp, VolumeStepRampsOverOneBlock) {
  Mix5 mix(44100.0f);
  Ramp input;
  Feed(mix.inSignal[0], input);
  ReadAsBuffer(mix.outMix);
  // This block settles the gain at 1. Without it the jump to 10 would fall in the first block and
  // be applied with no ramp.
  mix.Process(kBlock);  // volume 5: unity
  mix.inVolume[0].value = 10.0f;
  mix.Process(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    const float gain = 1.0f + static_cast<float>(i) / kBlock;
    EXPECT_NEAR(mix.outMix.samples[i], gain * input[i], 1e-5f * input[i]) << i;
  }
  mix.Process(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i)
    EXPECT_FLOAT_EQ(mix.outMix.samples[i], 2.0f * input[i]);

  // After a reset the next block applies the current volume from its first sample.
  mix.inVolume[0].value = 5.0f;
  // Reset drops the remembered gain of 2; otherwise the next block would start there and glide
  // down to 1.
  mix.Reset();
  mix.Process(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) EXPECT_FLOAT_EQ(mix.outMix.samples[i], input[i]);
}

// The level is an exponent of two: 0 gives 1, 1 gives 2 and -2 gives 0.25.
TEST(MixerImp, OutputLevelLawAndRamp) {
  struct Case {
    float level;
    float factor;
  };
  // A new mixer for each case keeps the level in its first block, so no ramp from the previous
  // case enters the comparison.
  for (const Case c : {Case{0.0f, 1.0f}, Case{1.0f, 2.0f}, Case{-2.0f, 0.25f}, Case{2.0f, 4.0f}}) {
    Mix5 mix(44100.0f);
    Ramp input;
    Feed(mix.inSignal[2], input);
    ReadAsBuffer(mix.outMix);
    mix.inOutputLevel.value = c.level;
    mix.Process(kBlock);
    for (std::uint64_t i = 0; i < kBlock; ++i) {
      EXPECT_FLOAT_EQ(mix.outMix.samples[i], c.factor * input[i]) << c.level;
    }
  }
  Mix5 mix(44100.0f);
  Ramp input;
  Feed(mix.inSignal[0], input);
  ReadAsBuffer(mix.outMix);
  mix.Process(kBlock);
  mix.inOutputLevel.value = 1.0f;
  mix.Process(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    // The ramp is linear in the factor, not in the level: halfway, at sample 11, the factor is
    // 1.5, where a ramped level of 0.5 would give about 1.414.
    const float factor = 1.0f + static_cast<float>(i) / kBlock;
    EXPECT_NEAR(mix.outMix.samples[i], factor * input[i], 1e-5f * input[i]) << i;
  }
}

// Each channel gives 200 x 2 = 400 and is cut to 100. The five add up to 500, and level 2
// multiplies that by 4, giving 2000. A limit on the sum or after the level would give a smaller
// result.
TEST(MixerImp, ContributionsAreLimitedButTheSumAndLevelAreNot) {
  for (const bool constantPath : {false, true}) {
    Mix5 mix(44100.0f);
    // Built at full size before feeding, because a vector that grew afterwards would move the
    // constants the inputs point to.
    std::vector<Constant> inputs(5, Constant(200.0f));
    for (std::size_t k = 0; k < 5; ++k) {
      Feed(mix.inSignal[k], inputs[k]);
      mix.inVolume[k].value = 10.0f;
    }
    mix.inOutputLevel.value = 2.0f;
    if (!constantPath) ReadAsBuffer(mix.outMix);
    mix.Process(kBlock);
    EXPECT_EQ(mix.outMix.samples[0], 2000.0f) << constantPath;
    // The constant path defines sample 0 alone, so the last sample of the block is checked on the
    // block path only.
    EXPECT_EQ(mix.outMix.samples[constantPath ? 0 : kBlock - 1], 2000.0f);
    EXPECT_EQ(mix.outMix.length, constantPath ? 1 : static_cast<std::int64_t>(kBlock));
  }
}

TEST(MixerImp, MiniMixerSumsItsEightScaledChannels) {
  Mix8 mix(44100.0f);
  // A deque keeps its existing elements in place on emplace_back. A vector could move them and
  // leave the already fed inputs with dangling pointers.
  std::deque<Ramp> inputs;
  for (std::size_t k = 0; k < 8; ++k) {
    inputs.emplace_back(0.1f * static_cast<float>(k + 1));
    Feed(mix.inSignal[k], inputs[k]);
  }
  // Mutes the eighth channel while the others stay at unity: sample 0 is then 0.1 x (1 + ... + 7)
  // = 2.8, where the muted input would have made it 3.6.
  mix.inVolume[7].value = 0.0f;
  ReadAsBuffer(mix.outMix);
  mix.Process(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    float expected = 0.0f;
    for (std::size_t k = 0; k < 7; ++k) expected += inputs[k][i];
    EXPECT_FLOAT_EQ(mix.outMix.samples[i], expected) << i;
  }
}

TEST(MixerImp, ConstantPathUsesTheFirstSampleOfEachInput) {
  PolarizingMix5 mix(44100.0f);
  Constant a(3.0f);
  Ramp b(2.0f);  // first sample 2
  Feed(mix.inSignal[0], a);
  Feed(mix.inSignal[1], b);
  mix.inVolume[0].value = -5.0f;
  mix.inVolume[1].value = 10.0f;
  mix.inOutputLevel.value = 1.0f;
  // A marker past the first sample, which a full block of output would overwrite.
  mix.outMix.samples[1] = 123.0f;
  mix.Process(kBlock);
  EXPECT_EQ(mix.outMix.length, 1);
  EXPECT_EQ(mix.outMix.zeroCount, 0);
  // Volume -5 turns 3 into -3 and volume 10 turns 2 into 4; the sum of 1 is doubled by level 1,
  // giving 2.
  EXPECT_FLOAT_EQ(mix.outMix.samples[0], 2.0f * (-3.0f + 4.0f));
  EXPECT_EQ(mix.outMix.samples[1], 123.0f);  // only one value computed
  // The channel outputs carry the signal after the volume but before the output level, hence -3
  // and 4 rather than -6 and 8.
  EXPECT_FLOAT_EQ(mix.outSignal[0].samples[0], -3.0f);
  EXPECT_FLOAT_EQ(mix.outSignal[1].samples[0], 4.0f);
  EXPECT_EQ(mix.outSignal[2].samples[0], 0.0f);
  EXPECT_EQ(mix.outSignal[2].length, 1);

  // An audio input reading one channel output sends the whole mixer down the block path.
  ReadAsBuffer(mix.outSignal[4]);
  // The read channel has no input, yet outMix is computed per sample too. Settings are unchanged,
  // so nothing ramps: sample 5 of the ramp is 12, giving 2 x (-3 + 24) = 42.
  mix.Process(kBlock);
  EXPECT_EQ(mix.outMix.length, static_cast<std::int64_t>(kBlock));
  EXPECT_FLOAT_EQ(mix.outMix.samples[5], 2.0f * (-3.0f + 2.0f * b[5]));
}

TEST(MixerImp, PolarizingSkippedChannelOutputIsSilencedOnce) {
  PolarizingMix5 mix(44100.0f);
  Ramp input;
  Feed(mix.inSignal[0], input);
  ReadAsBuffer(mix.outMix);
  mix.outSignal[2].WriteConstant(7.0f);  // something left from an earlier block
  mix.Process(kBlock);
  // The clearing covers the whole buffer, not just the 22 samples of this block, so zeroCount can
  // vouch for later blocks of any permitted length.
  EXPECT_EQ(mix.outSignal[2].zeroCount, nd4::kMaxBlockSize);
  EXPECT_EQ(mix.outSignal[2].length, nd4::kMaxBlockSize);
  EXPECT_EQ(mix.outSignal[2].samples[0], 0.0f);
  EXPECT_FLOAT_EQ(mix.outSignal[0].samples[3], input[3]);
  EXPECT_EQ(mix.outSignal[0].length, static_cast<std::int64_t>(kBlock));

  // Known to be silent: not cleared again.
  mix.outSignal[2].samples[100] = 9.0f;
  // The 9 was written without touching zeroCount, so it survives only if the mixer trusts the
  // count and skips the clearing.
  mix.Process(kBlock);
  EXPECT_EQ(mix.outSignal[2].samples[100], 9.0f);
}

TEST(MixerImp, NothingConnectedIsSilentOnBothPaths) {
  for (const bool constantPath : {false, true}) {
    Mix5 mix(44100.0f);
    // Starting from ones makes a path that leaves its output unwritten fail.
    std::fill(std::begin(mix.outMix.samples), std::end(mix.outMix.samples), 1.0f);
    if (!constantPath) ReadAsBuffer(mix.outMix);
    mix.Process(kBlock);
    const std::int64_t length = mix.outMix.length;
    EXPECT_EQ(length, constantPath ? 1 : static_cast<std::int64_t>(kBlock));
    for (std::int64_t i = 0; i < length; ++i) EXPECT_EQ(mix.outMix.samples[i], 0.0f);
  }
}

TEST(MultiMixerImp, PublishesSuffixedPortsAndKeepsHalvesApart) {
  MultiMixerImp<2, 3> dual(44100.0f);
  for (int m = 1; m <= 2; ++m) {
    const std::string s = "_" + std::to_string(m);
    // Port names count from 1 and arrays from 0: "inVolume3_2" is mixers[1].inVolume[2].
    auto& mixer = dual.mixers[m - 1];
    EXPECT_EQ(&dual.GetCVInputById(dual.GetIOId("inOutputLevel" + s)), &mixer.inOutputLevel);
    EXPECT_EQ(&dual.GetAudioOutputById(dual.GetIOId("outMix" + s)), &mixer.outMix);
    for (int k = 1; k <= 3; ++k) {
      const std::string n = std::to_string(k) + s;
      EXPECT_EQ(&dual.GetCVInputById(dual.GetIOId("inVolume" + n)), &mixer.inVolume[k - 1]);
      EXPECT_EQ(&dual.GetAudioInputById(dual.GetIOId("inSignal" + n)), &mixer.inSignal[k - 1]);
      EXPECT_EQ(&dual.GetAudioOutputById(dual.GetIOId("outSignal" + n)), &mixer.outSignal[k - 1]);
    }
  }
  // Two halves with three volumes and one level each; the audio outputs likewise come to two times
  // three channels plus one mix.
  EXPECT_EQ(dual.GetCVInputs().size(), 8u);
  EXPECT_EQ(dual.GetAudioOutputs().size(), 8u);

  // Mixer 1 feeds an audio input (block path), mixer 2 only CV inputs (constant path).
  Ramp first;
  Ramp second[3] = {Ramp(10.0f), Ramp(20.0f), Ramp(30.0f)};
  Feed(dual.mixers[0].inSignal[0], first);
  for (std::size_t k = 0; k < 3; ++k) Feed(dual.mixers[1].inSignal[k], second[k]);
  dual.mixers[0].inVolume[0].value = 10.0f;
  ReadAsBuffer(dual.mixers[0].outMix);
  // One call runs both halves, and each picks its path from its own readers.
  dual.Process(kBlock);
  EXPECT_EQ(dual.mixers[0].outMix.length, static_cast<std::int64_t>(kBlock));
  for (std::uint64_t i = 0; i < kBlock; ++i) {
    EXPECT_FLOAT_EQ(dual.mixers[0].outMix.samples[i], 2.0f * first[i]);
  }
  EXPECT_EQ(dual.mixers[1].outMix.length, 1);
  EXPECT_FLOAT_EQ(dual.mixers[1].outMix.samples[0], 10.0f + 20.0f + 30.0f);

  // A reset of the composite resets both halves: no ramp from the old volume.
  dual.mixers[1].inVolume[0].value = 0.0f;
  dual.mixers[0].inVolume[0].value = 5.0f;
  dual.Reset();
  EXPECT_EQ(dual.mixers[0].inVolume[0].changeMarker, 1.0f);
  EXPECT_TRUE(dual.mixers[1].firstBlock);
  dual.Process(kBlock);
  // Without the reset this sample would still have the old gain of 2 and give 2 instead of 1.
  EXPECT_FLOAT_EQ(dual.mixers[0].outMix.samples[0], first[0]);
  EXPECT_FLOAT_EQ(dual.mixers[1].outMix.samples[0], 20.0f + 30.0f);
}

TEST(MultiMixerImp, NewRateReachesTheHalves) {
  MultiMixerImp<2, 3> dual(44100.0f);
  // Runs a block first, so the new rate reaches halves already in use; they must then be back in
  // the first-block state that Reset also leaves.
  dual.Process(kBlock);
  dual.SetSampleRate(48000.0f);
  for (const auto& mixer : dual.mixers) {
    EXPECT_EQ(mixer.sampleRate, 48000.0f);
    EXPECT_TRUE(mixer.firstBlock);
  }
}

// Graph test modules: a CV source with two outputs, and a CV reader that
// shows the block value of its input.
class ProbeImp : public nd4::Module<ProbeImp> {
 public:
  explicit ProbeImp(float rate) : Module(rate) {}
  // Leaves outValue1 and outValue2 alone, so what a test writes there holds over later blocks.
  void ProcessBlock(std::uint64_t) { outSeen.value = inValue.Read(); }
  nd4::InputVar inValue{this, "inValue", 0.0f};
  nd4::OutputVar outValue1{this, "outValue1", 0.0f};
  nd4::OutputVar outValue2{this, "outValue2", 0.0f};
  nd4::OutputVar outSeen{this, "outSeen", 0.0f};
};

class Probe : public Quorvane::ModuleWrapper<ProbeImp> {
 public:
  explicit Probe(Quorvane::SynthState& state) : ModuleWrapper(state) {}
  // The first string is a display name; Connect uses the ids given in ProbeImp, such as
  // "outValue1".
  void DeclareControls() override {
    DeclareCVInput("In", imp_.inValue);
    DeclareCVOutput("Out 1", imp_.outValue1);
    DeclareCVOutput("Out 2", imp_.outValue2);
    DeclareCVOutput("Seen", imp_.outSeen);
  }
};

// Module types through the graph.
class MixerModules : public ::testing::Test {
 protected:
  // The factory is a single shared instance, so registering once serves the whole suite, while
  // each test gets its own harness.
  static void SetUpTestSuite() {
    QuorvaneModules::RegisterMixer5Type();
    QuorvaneModules::RegisterPolarizingMixer5Type();
    QuorvaneModules::RegisterMiniMixerType();
    QuorvaneModules::RegisterDualMixerType();
  }
  module_test::ModuleHarness harness;
};

TEST_F(MixerModules, Declarations) {
  auto& registry = Quorvane::ModuleFactory::GetInstance();
  struct Row {
    const char* typeId;
    int channels;
    float volumeMin, volumeMax, volumeDefault;
    bool level, channelOutputs;
  };
  const Row rows[] = {{"Mixer5", 5, 0.0f, 10.0f, 5.0f, true, false},
                      {"PolarizingMixer5", 5, -5.0f, 5.0f, 0.0f, true, true},
                      {"MiniMixer", 8, 0.0f, 10.0f, 5.0f, false, false}};
  for (const Row& row : rows) {
    Quorvane::Module* module = registry.CreateModule(row.typeId, *harness.state);
    ASSERT_NE(module, nullptr) << row.typeId;
    // Runs to 8 for every type, so the five-channel mixers are also checked for having no ports 6
    // to 8.
    for (int k = 1; k <= 8; ++k) {
      const std::string n = std::to_string(k);
      const bool present = k <= row.channels;
      const Quorvane::VarInputDesc* volume = module->GetCVInputDesc("inVolume" + n);
      ASSERT_EQ(volume != nullptr, present) << row.typeId << k;
      EXPECT_EQ(module->HasAudioInput("inSignal" + n), present);
      EXPECT_EQ(module->HasAudioOutput("outSignal" + n), present && row.channelOutputs);
      if (!present) continue;
      EXPECT_EQ(volume->displayName, "Vol" + n);
      EXPECT_EQ(volume->kind, Quorvane::VarInputDesc::kSquareKnob);
      EXPECT_EQ(volume->minimum, row.volumeMin);
      EXPECT_EQ(volume->maximum, row.volumeMax);
      EXPECT_EQ(volume->defaultValue, row.volumeDefault);
      // For the polarizing mixer this differs from its declared default of 0: volume 5 is gain 1,
      // whereas 0 would be silent.
      EXPECT_EQ(volume->userValue, 5.0f);  // a new mixer starts at unity
    }
    EXPECT_EQ(module->HasCVInput("inOutputLevel"), row.level);
    EXPECT_TRUE(module->HasAudioOutput("outMix"));
    module->Release();
  }
}

TEST_F(MixerModules, MixReadOnlyByCVInputsIsOneValuePerBlock) {
  auto& source = harness.Add<Probe>();
  auto& mixer = harness.Add<QuorvaneModules::Mixer5<false, false>>();
  auto& reader = harness.Add<Probe>();
  source.GetImp().outValue1.value = 3.0f;
  source.GetImp().outValue2.value = 4.0f;
  harness.state->Connect(&source, "outValue1", &mixer, "inSignal1", 0);
  harness.state->Connect(&source, "outValue2", &mixer, "inSignal2", 0);
  harness.state->Connect(&mixer, "outMix", &reader, "inValue", 0);
  harness.RunBlock();
  const auto& imp = mixer.GetImp();
  EXPECT_EQ(imp.outMix.length, 1);
  EXPECT_FLOAT_EQ(imp.outMix.samples[0], 7.0f);
  EXPECT_FLOAT_EQ(reader.GetImp().outSeen.value, 7.0f);

  // An audio input on the mix switches to the block path.
  auto& listener = harness.Add<MiniMixer>();
  // The CV reader stays connected; one audio reader is enough to change the path from the next
  // block on.
  harness.state->Connect(&mixer, "outMix", &listener, "inSignal1", 0);
  harness.RunBlock();
  EXPECT_EQ(imp.outMix.length, static_cast<std::int64_t>(kBlock));
  EXPECT_FLOAT_EQ(imp.outMix.samples[kBlock - 1], 7.0f);
  // The listener's own mix has no reader, so it takes the constant path and sample 0 is its only
  // value.
  EXPECT_FLOAT_EQ(listener.GetImp().outMix.samples[0], 7.0f);
}

TEST_F(MixerModules, DualMixerNamesAndStoredValues) {
  auto& dual = harness.Add<DualMixer>();
  for (int m = 1; m <= 2; ++m) {
    const std::string s = "_" + std::to_string(m);
    for (int k = 1; k <= 3; ++k) {
      const std::string n = std::to_string(k) + s;
      const Quorvane::VarInputDesc* volume = dual.GetCVInputDesc("inVolume" + n);
      ASSERT_NE(volume, nullptr) << n;
      EXPECT_EQ(volume->displayName, "Vol" + n);
      EXPECT_EQ(volume->kind, Quorvane::VarInputDesc::kSquareKnob);
      EXPECT_TRUE(dual.HasAudioInput("inSignal" + n));
      // The DSP object publishes these channel outputs and the output levels under suffixed ids,
      // but the module does not expose them.
      EXPECT_FALSE(dual.HasAudioOutput("outSignal" + n));
    }
    EXPECT_TRUE(dual.HasAudioOutput("outMix" + s));
    EXPECT_FALSE(dual.HasCVInput("inOutputLevel" + s));
  }

  Quorvane::Module::UserValues values = dual.GetUserValues();
  // Starts from the current values, so one volume changes and the rest stay at unity. The same
  // source then gives 1 x 10 / 5 = 2 in the second half and 1 in the first, which shows the stored
  // value reached the right half.
  values.cvInputValues["inVolume3_2"] = {10.0f};
  EXPECT_EQ(dual.LoadUserValues(values), Quorvane::Module::kLoadGood);
  auto& source = harness.Add<Probe>();
  source.GetImp().outValue1.value = 1.0f;
  harness.state->Connect(&source, "outValue1", &dual, "inSignal3_2", 0);
  harness.state->Connect(&source, "outValue1", &dual, "inSignal3_1", 0);
  harness.RunBlock();
  EXPECT_FLOAT_EQ(dual.GetImp().mixers[1].outMix.samples[0], 2.0f);
  EXPECT_FLOAT_EQ(dual.GetImp().mixers[0].outMix.samples[0], 1.0f);

  // Further instances find their ports by the same composite ids.
  auto& second = harness.Add<DualMixer>();
  auto& third = harness.Add<DualMixer>();
  for (DualMixer* other : {&second, &third}) {
    // Feeds the second half alone, so a port resolved to the wrong half would show up as a nonzero
    // first mix.
    harness.state->Connect(&source, "outValue1", other, "inSignal2_2", 0);
  }
  harness.RunBlock();
  for (DualMixer* other : {&second, &third}) {
    EXPECT_FLOAT_EQ(other->GetImp().mixers[1].outMix.samples[0], 1.0f);
    EXPECT_FLOAT_EQ(other->GetImp().mixers[0].outMix.samples[0], 0.0f);
  }
}

}  // namespace
