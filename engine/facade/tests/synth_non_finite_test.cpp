// The host never receives a sample that is not finite, and the fixed output
// path (output delay, output reverb) never latches on one: a voice that
// delivers NaN for a block, knobs written NaN or infinite, and patches with
// huge but finite values all keep the host output finite, and the patch
// plays on once the cause is gone. Also: values that overflow a float when
// loaded are reported, and unsupported sample rates are refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "document/document.h"
#include "engine/facade/synth.h"
#include "engine/facade/tests/support/seeded_patch.h"
#include "engine/module.h"
#include "engine/nd4_module.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"

namespace {

using Quorvane::Module;
using Quorvane::Synth;

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Row {
  const char* type;
  uint32_t id;
  const char* cvValues;
  const char* audioLevels;
};

struct Wire {
  uint32_t producer;
  const char* output;
  uint32_t consumer;
  const char* input;
};

constexpr uint32_t kOutputId = 100000002;  // the StereoAudioOut of rack 0
constexpr uint32_t kVcoId = 200000001;
constexpr uint32_t kUnderTestId = 200000002;

const char* const kAudibleEffects =
    R"({"Module","OutputEffectDelay",1,90000000,"Delay",{inWet={5},inFeedback={6},inDelay={-3}},{},{},""},)"
    R"({"Module","OutputEffectReverb",1,90000001,"Reverb",{inMix={5}},{},{},""})";

// A patch: the four modules of rack 0, the rows in rack 1, the wires.
std::string PatchText(const std::vector<Row>& rows, const std::vector<Wire>& wires,
                      const std::string& effects = kAudibleEffects) {
  std::string text = "{connections={";
  for (const Wire& wire : wires) {
    text += "{" + std::to_string(wire.producer) + ",\"" + wire.output + "\"," +
            std::to_string(wire.consumer) + ",\"" + wire.input + "\",0},";
  }
  text += "},effects={" + effects + "},racks={{contents={";
  text += R"({"Module","MasterMidiToCV",1,100000001,"",{},{},{},""},)";
  text += R"({"Module","StereoAudioOut",1,100000002,"",{},{},{},""},)";
  text += R"({"Module","Macros4Small",1,100000003,"",{},{},{},""},)";
  text += R"({"Module","MasterClock",1,100000004,"",{},{},{},""},)";
  text += "},size=0},{contents={";
  for (const Row& row : rows) {
    text += std::string("{\"Module\",\"") + row.type + "\",1," + std::to_string(row.id) + ",\"\"," +
            row.cvValues + "," + row.audioLevels + ",{},\"\"},";
  }
  text += "},size=1},{contents={},size=1},{contents={},size=1}},";
  text += R"(version="{1,\"Quorvane RK-3\",\"1.0.0\",}"})";
  return text;
}

Module* FindModule(Synth& synth, const std::string& type) {
  Quorvane::SynthState& graph = synth.GetRunningDocument()->GetSynthState();
  for (Module* module : graph.GetEvaluationOrder()) {
    if (module->GetTypeName() == type) return module;
  }
  return nullptr;
}

// Every sample of the last block of a module's declared audio outputs is finite.
bool OutputsFinite(Module& module) {
  for (auto& [name, port] : module.GetDSP()->GetAudioOutputs()) {
    if (!module.HasAudioOutput(name)) continue;
    for (int64_t i = 0; i < std::min<int64_t>(port->length, nd4::kMaxBlockSize); ++i) {
      if (!std::isfinite(port->samples[i])) return false;
    }
  }
  return true;
}

class SynthNonFiniteTest : public testing::Test {
 protected:
  // Loads the patch; its noise restarts from fixed seeds, so that the levels
  // measured are the same on every run.
  void Load(const std::string& text, const char* expectedMessage = "") {
    ASSERT_TRUE(synth.Init(kRate));
    std::string error;
    ASSERT_TRUE(synth.LoadState(&text, &error)) << error;
    EXPECT_EQ(error, expectedMessage);
    QuorvaneTest::SeedRandomModules(synth);
  }

  // Renders internal blocks one host call each; counts host samples that are
  // not finite, and blocks in which the output delay or reverb produced one.
  void RenderBlocks(int blocks) {
    const uint64_t n = synth.GetBlockSize();
    std::vector<float> left(n), right(n);
    for (int block = 0; block < blocks; ++block) {
      float* outputs[2] = {left.data(), right.data()};
      synth.Process(nullptr, nullptr, nullptr, outputs, n, 0, 2, nullptr);
      for (uint64_t i = 0; i < n; ++i) {
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) ++nonFiniteHostSamples;
        lastBlocksEnergy = lastBlocksEnergy * 0.999 + left[i] * left[i] + right[i] * right[i];
      }
      Quorvane::Document& document = *synth.GetRunningDocument();
      effectsFinite = OutputsFinite(*document.GetOutputDelayModule()) &&
                      OutputsFinite(*document.GetOutputReverbModule());
      if (!effectsFinite) ++nonFiniteEffectBlocks;
    }
  }
  int BlocksPerSecond() const { return static_cast<int>(kRate) / synth.GetBlockSize(); }

  Synth synth;
  int nonFiniteHostSamples = 0;
  int nonFiniteEffectBlocks = 0;
  bool effectsFinite = true;
  double lastBlocksEnergy = 0.0;  // a leaky sum: about the last 1000 samples
};

TEST_F(SynthNonFiniteTest, VoiceWithOneNaNBlockPlaysOnThroughDelayAndReverb) {
  Load(PatchText({{"CompactVCO", kVcoId, "{}", "{}"}, {"VCA", kUnderTestId, "{inBias={5}}", "{}"}},
                 {{kVcoId, "outAudio", kUnderTestId, "inSignal"},
                  {kUnderTestId, "outSignal", kOutputId, "inAudioLeft"},
                  {kUnderTestId, "outSignal", kOutputId, "inAudioRight"}}));
  RenderBlocks(BlocksPerSecond() / 2);
  ASSERT_GT(lastBlocksEnergy, 1e-3) << "the voice sounds";

  // The VCA's input level gives NaN for one block: its output is NaN.
  float* level = FindModule(synth, "VCA")->GetAudioInputLevel("inSignal");
  test_support::StoreRaw(level, kNaN);
  RenderBlocks(1);
  test_support::StoreRaw(level, 5.0f);
  RenderBlocks(1);
  nonFiniteEffectBlocks = 0;
  RenderBlocks(BlocksPerSecond());

  EXPECT_EQ(nonFiniteHostSamples, 0);
  EXPECT_EQ(nonFiniteEffectBlocks, 0) << "the delay or the reverb latched";
  EXPECT_GT(lastBlocksEnergy, 1e-3) << "the voice plays on";
}

TEST_F(SynthNonFiniteTest, EffectsRecoverWhenTheCablesAreRemovedAfterANaN) {
  Load(PatchText({{"CompactVCO", kVcoId, "{}", "{}"}, {"VCA", kUnderTestId, "{inBias={5}}", "{}"}},
                 {{kVcoId, "outAudio", kUnderTestId, "inSignal"},
                  {kUnderTestId, "outSignal", kOutputId, "inAudioLeft"},
                  {kUnderTestId, "outSignal", kOutputId, "inAudioRight"}}));
  RenderBlocks(100);
  Module* vca = FindModule(synth, "VCA");
  Module* output = FindModule(synth, "StereoAudioOut");
  test_support::StoreRaw(vca->GetAudioInputLevel("inSignal"),
                         kInf);  // inf x a zero crossing is NaN as well
  RenderBlocks(3);
  Quorvane::SynthState& graph = synth.GetRunningDocument()->GetSynthState();
  graph.Disconnect(vca, "outSignal", output, "inAudioLeft", 0);
  graph.Disconnect(vca, "outSignal", output, "inAudioRight", 0);
  RenderBlocks(2);  // the fade-out block, then the first block without cables
  nonFiniteEffectBlocks = 0;
  RenderBlocks(10 * BlocksPerSecond());
  EXPECT_EQ(nonFiniteHostSamples, 0);
  EXPECT_EQ(nonFiniteEffectBlocks, 0);
}

TEST_F(SynthNonFiniteTest, KnobsWrittenNonFiniteRecoverWithinOneBlock) {
  Load(PatchText({{"CompactVCO", kVcoId, "{}", "{}"}, {"SVF", kUnderTestId, "{}", "{}"}},
                 {{kVcoId, "outAudio", kUnderTestId, "inAudio"},
                  {kUnderTestId, "outLowpass", kOutputId, "inAudioLeft"},
                  {kUnderTestId, "outLowpass", kOutputId, "inAudioRight"}}));
  RenderBlocks(100);
  Module* filter = FindModule(synth, "SVF");
  Module* output = FindModule(synth, "StereoAudioOut");
  for (float bad : {kInf, -kInf, kNaN}) {
    SCOPED_TRACE(bad);
    // Writes through the shared-value path are refused...
    EXPECT_FALSE(Quorvane::StoreSharedValue(filter->GetCVInputValue("inCutoff"), bad));
    EXPECT_EQ(*filter->GetCVInputValue("inCutoff"), 1.0f);
    // ...but a panel holding the address could still store one directly.
    test_support::StoreRaw(filter->GetCVInputValue("inCutoff"), bad);
    test_support::StoreRaw(filter->GetCVInputValue("inQ"), bad);
    test_support::StoreRaw(output->GetCVInputValue("inGain"), bad);
    RenderBlocks(5);
    test_support::StoreRaw(filter->GetCVInputValue("inCutoff"), 1.0f);
    test_support::StoreRaw(filter->GetCVInputValue("inQ"), 1.0f);
    test_support::StoreRaw(output->GetCVInputValue("inGain"), 5.0f);
    RenderBlocks(1);
    nonFiniteEffectBlocks = 0;
    lastBlocksEnergy = 0.0;
    RenderBlocks(BlocksPerSecond() / 2);
    EXPECT_TRUE(OutputsFinite(*filter));
    EXPECT_EQ(nonFiniteEffectBlocks, 0);
    EXPECT_GT(lastBlocksEnergy, 1e-3) << "the filter plays on";
  }
  EXPECT_EQ(nonFiniteHostSamples, 0);
}

// Huge values that a patch may hold: they load (the values are finite), the
// host output stays finite, and once the value is set back the patch sounds.
struct HugeValueCase {
  const char* name;
  Row row;  // the module under test, fed by the oscillator when it has an input
  const char* input;
  const char* output;
  const char* port;     // the value set back
  const char* effects;  // null: the audible effects
  float normal;
};

class HugeValuePatchTest : public SynthNonFiniteTest,
                           public testing::WithParamInterface<HugeValueCase> {};

TEST_P(HugeValuePatchTest, HostOutputStaysFiniteAndThePatchRecovers) {
  const HugeValueCase& c = GetParam();
  std::vector<Wire> wires = {{kUnderTestId, c.output, kOutputId, "inAudioLeft"},
                             {kUnderTestId, c.output, kOutputId, "inAudioRight"}};
  if (c.input != nullptr) wires.push_back({kVcoId, "outAudio", kUnderTestId, c.input});
  if (std::string(c.row.type) == "AudioDelay")  // fed back into itself
    wires.push_back({kUnderTestId, "outDelayedSignal1", kUnderTestId, "inFeedbackSignal1"});
  Load(PatchText({{"CompactVCO", kVcoId, "{}", "{}"}, c.row}, wires,
                 c.effects != nullptr ? c.effects : kAudibleEffects));
  RenderBlocks(3 * BlocksPerSecond());
  EXPECT_EQ(nonFiniteHostSamples, 0);

  // A case with its own effects rows sets the reverb's value back.
  Module* module = c.effects != nullptr ? synth.GetRunningDocument()->GetOutputReverbModule()
                                        : FindModule(synth, c.row.type);
  ASSERT_TRUE(Quorvane::StoreSharedValue(module->GetCVInputValue(c.port), c.normal));
  RenderBlocks(BlocksPerSecond());  // long enough for the glide back
  lastBlocksEnergy = 0.0;
  nonFiniteEffectBlocks = 0;
  RenderBlocks(BlocksPerSecond() / 2);
  EXPECT_EQ(nonFiniteHostSamples, 0);
  EXPECT_EQ(nonFiniteEffectBlocks, 0);
  EXPECT_GT(lastBlocksEnergy, 1e-3) << "the patch sounds again";
}

const char* const kHugeHighEffects =
    R"({"Module","OutputEffectReverb",1,90000001,"Reverb",{inMix={5},inHighFreqDecayRatio={-1e30}},{},{},""})";

INSTANTIATE_TEST_SUITE_P(
    Patches, HugeValuePatchTest,
    testing::Values(HugeValueCase{"MixerLevel",
                                  {"Mixer5", kUnderTestId, "{inOutputLevel={1e30}}", "{}"},
                                  "inSignal1",
                                  "outMix",
                                  "inOutputLevel",
                                  nullptr,
                                  0.0f},
                    HugeValueCase{"PolarizingMixerLevel",
                                  {"PolarizingMixer5", kUnderTestId,
                                   "{inOutputLevel={1e30},inVolume1={5}}", "{}"},
                                  "inSignal1",
                                  "outMix",
                                  "inOutputLevel",
                                  nullptr,
                                  0.0f},
                    HugeValueCase{"SarvelQ",
                                  {"SarvelFilter", kUnderTestId, "{inQ={-1e30}}", "{}"},
                                  "inAudio",
                                  "outAudio",
                                  "inQ",
                                  nullptr,
                                  5.0f},
                    HugeValueCase{"SarvelGain",
                                  {"SarvelFilter", kUnderTestId, "{inOutputGain={1e30}}", "{}"},
                                  "inAudio",
                                  "outAudio",
                                  "inOutputGain",
                                  nullptr,
                                  0.0f},
                    HugeValueCase{"NoiseHighPassQ",
                                  {"NoiseSource", kUnderTestId, "{inHighpassQ={-1e30}}", "{}"},
                                  nullptr,
                                  "outNoise",
                                  "inHighpassQ",
                                  nullptr,
                                  -0.5f},
                    HugeValueCase{"ReverbHigh",
                                  {"VCA", kUnderTestId, "{inBias={5}}", "{}"},
                                  "inSignal",
                                  "outSignal",
                                  "inHighFreqDecayRatio",
                                  kHugeHighEffects,
                                  3.0f},
                    HugeValueCase{
                        "DelayFeedback",
                        {"AudioDelay", kUnderTestId, "{inFeedbackAmount={1e30},inDelayTime={-5}}",
                         "{inFeedbackSignal1=1e30}"},
                        "inSignal1",
                        "outDelayedSignal1",
                        "inFeedbackAmount",
                        nullptr,
                        5.0f}),
    [](const testing::TestParamInfo<HugeValueCase>& info) { return info.param.name; });

TEST_F(SynthNonFiniteTest, ValuesThatOverflowAFloatAreReportedAndNotLoaded) {
  const std::string effects =
      R"({"Module","OutputEffectDelay",1,90000000,"Delay",{inWet={1e300}},{},{},""})";
  for (const bool inEffects : {false, true}) {
    SCOPED_TRACE(inEffects ? "effect row" : "module row");
    Synth engine;
    ASSERT_TRUE(engine.Init(kRate));
    const std::string text =
        inEffects ? PatchText({}, {}, effects)
                  : PatchText({{"VCA", kUnderTestId, "{inBias={1e300}}", "{inSignal=-1e300}"}}, {});
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(engine.LoadState(&text, &error));
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "Some modules may not have been loaded properly.");
    EXPECT_NE(diagnostics.find("does not fit a float"), std::string::npos) << diagnostics;
    // The values are those of a patch without them.
    Quorvane::Document& document = *engine.GetRunningDocument();
    if (inEffects) {
      EXPECT_EQ(*document.GetOutputDelayModule()->GetCVInputValue("inWet"), 0.0f);
    } else {
      Module* vca = FindModule(engine, "VCA");
      const Module::UserValues loaded = vca->GetUserValues();
      const std::string plain = PatchText({{"VCA", kUnderTestId, "{}", "{}"}}, {});
      ASSERT_TRUE(engine.LoadState(&plain, nullptr));
      EXPECT_EQ(loaded, FindModule(engine, "VCA")->GetUserValues());
    }
    engine.Close();
  }
  // The largest finite values load without a message: the Parts allow them.
  Synth engine;
  ASSERT_TRUE(engine.Init(kRate));
  const std::string text = PatchText({{"VCA", kUnderTestId, "{inBias={3e38}}", "{}"}}, {});
  std::string error;
  ASSERT_TRUE(engine.LoadState(&text, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(*FindModule(engine, "VCA")->GetCVInputValue("inBias"), 3e38f);
  engine.Close();
}

TEST(SynthSampleRateTest, UnsupportedRatesAreRefusedAndThePreviousRateKept) {
  Synth synth;
  ASSERT_TRUE(synth.Init(48000.0f));
  Quorvane::Document* document = synth.GetRunningDocument();
  for (const float rate : {0.0f, -44100.0f, kInf, -kInf, kNaN, 1999.0f, 514000.0f, 1e9f}) {
    SCOPED_TRACE(rate);
    testing::internal::CaptureStderr();
    synth.SetSampleRate(rate);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("unsupported sample rate"), std::string::npos) << diagnostics;
    EXPECT_EQ(synth.GetSampleRate(), 48000.0f);
    EXPECT_EQ(synth.GetBlockSize(), 24u);
    EXPECT_EQ(synth.GetRunningDocument(), document);
    EXPECT_EQ(document->GetSynthState().sampleRate, 48000.0f);
    EXPECT_EQ(document->GetSynthState().blockSize, 24u);
  }
  // The edges of the range are supported.
  synth.SetSampleRate(2000.0f);
  EXPECT_EQ(synth.GetBlockSize(), 1u);
  synth.SetSampleRate(513999.0f);
  EXPECT_EQ(synth.GetBlockSize(), 256u);
  EXPECT_EQ(document->GetSynthState().sampleRate, 513999.0f);
  synth.Close();

  // Init with an unsupported rate keeps the rate the engine had.
  Synth fresh;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(fresh.Init(0.0f));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unsupported sample rate"),
            std::string::npos);
  EXPECT_EQ(fresh.GetSampleRate(), 44100.0f);
  ASSERT_NE(fresh.GetRunningDocument(), nullptr);
  EXPECT_EQ(fresh.GetRunningDocument()->GetSynthState().sampleRate, 44100.0f);
  fresh.Close();
}

}  // namespace
