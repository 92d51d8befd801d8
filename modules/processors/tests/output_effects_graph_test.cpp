// The two output effects as the registry creates them, chained in a graph as
// the fixed output path chains them: delay, then reverb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"
#include "modules/processors/output_delay.h"
#include "modules/processors/output_reverb.h"

namespace QuorvaneModules {
namespace {

using Quorvane::Module;
using Quorvane::ModuleFactory;
using Quorvane::SynthState;

// A stereo source that plays a single 1 on the left at its first sample.
class ImpulseImp : public nd4::Module<ImpulseImp> {
 public:
  explicit ImpulseImp(float rate) : Module(rate) {}
  // Both buffers are cleared for the block before the impulse is placed, so later blocks, with
  // fired set, are plain silence.
  void ProcessBlock(std::uint64_t n) {
    std::fill_n(outLeft.samples, n, 0.0f);
    std::fill_n(outRight.samples, n, 0.0f);
    if (!fired && n > 0) outLeft.samples[0] = 1.0f;
    fired = true;
    outLeft.MarkWritten(static_cast<std::int64_t>(n));
    outRight.MarkWritten(static_cast<std::int64_t>(n));
  }
  nd4::OutputBuffer outLeft{this, "outLeft", 0.0f};
  nd4::OutputBuffer outRight{this, "outRight", 0.0f};
  bool fired = false;
};

// The first argument of DeclareAudioOutput is not what connections use: the chain test connects by
// the buffers' own names, "outLeft" and "outRight".
class Impulse : public Quorvane::ModuleWrapper<ImpulseImp> {
 public:
  explicit Impulse(SynthState& state) : ModuleWrapper(state) {}
  void DeclareControls() override {
    DeclareAudioOutput("L", imp_.outLeft);
    DeclareAudioOutput("R", imp_.outRight);
  }
};

// The static local runs the lambda once per process, however many tests call this from SetUp, so
// neither type is registered twice.
void RegisterOutputEffectTypesOnce() {
  static const bool registered = [] {
    RegisterOutputEffectDelayType();
    RegisterOutputEffectReverbType();
    return true;
  }();
  (void)registered;
}

class OutputEffectsGraph : public testing::Test {
 protected:
  void SetUp() override { RegisterOutputEffectTypesOnce(); }

  Module* Create(const std::string& typeId) { return harness.Create(typeId); }
  void RunBlock() { harness.RunBlock(); }

  test_support::GraphHarness harness;
  // Copied from harness, so it has to stay declared after it: members are initialised in
  // declaration order.
  SynthState* state = harness.state;
};

TEST_F(OutputEffectsGraph, DelayModuleShowsThreeKnobsAndFixesTheRest) {
  // The cast is unchecked; it holds as long as the type id and the class named here belong
  // together.
  auto* delay = static_cast<OutputEffectDelayModule*>(Create("OutputEffectDelay"));
  const Module::UserValues values = delay->GetUserValues();
  EXPECT_EQ(values.cvInputValues.size(), 3u);
  EXPECT_EQ(values.cvInputValues.at("inDelay").front(), -1.0f);
  EXPECT_EQ(values.cvInputValues.at("inFeedback").front(), 5.0f);
  EXPECT_EQ(values.cvInputValues.at("inWet").front(), 0.0f);
  EXPECT_EQ(values.audioInputLevels.size(), 2u);
  // The knob is in octaves of a second: 2^-4.321928 is 0.05 s, the maximum 2 is 4 s, and the
  // initial -1 is 0.5 s.
  EXPECT_EQ(delay->GetCVInputDesc("inDelay")->minimum, -4.321928f);
  EXPECT_EQ(delay->GetCVInputDesc("inDelay")->maximum, 2.0f);
  EXPECT_EQ(delay->GetCVInputDesc("inDelay")->displayName, "inDelay");
  EXPECT_TRUE(delay->HasAudioOutput("outAudioLeft"));
  EXPECT_FALSE(delay->HasCVInput("inCutoff"));

  const nd4::StandardDelayImp& dsp = delay->GetImp();
  // These inputs are set on the DSP though the module offers no knob for them, so they are read
  // through GetImp.
  EXPECT_EQ(dsp.inCutoff.Read(), 4.9344244f);
  EXPECT_EQ(dsp.inPan.Read(), 0.0f);
  EXPECT_EQ(dsp.inDry.Read(), 10.0f);
}

TEST_F(OutputEffectsGraph, ReverbModuleShowsThreeKnobsAndFixesTheRest) {
  auto* reverb = static_cast<OutputEffectReverbModule*>(Create("OutputEffectReverb"));
  const Module::UserValues values = reverb->GetUserValues();
  EXPECT_EQ(values.cvInputValues.size(), 3u);
  EXPECT_EQ(values.cvInputValues.at("inDecay").front(), 3.8968291f);
  EXPECT_EQ(values.cvInputValues.at("inHighFreqDecayRatio").front(), 3.0103f);
  EXPECT_EQ(values.cvInputValues.at("inMix").front(), 0.0f);
  EXPECT_EQ(reverb->GetCVInputDesc("inMix")->displayName, "Wet");
  EXPECT_FALSE(reverb->HasCVInput("inSize"));

  const StandardReverbImp& dsp = reverb->GetImp();
  // ReverbRig in the reverb's own tests sets these same three values by hand; a change here has to
  // be made there too.
  EXPECT_EQ(dsp.inSize.Read(), 3.3333333f);
  EXPECT_EQ(dsp.inDiffusion.Read(), 7.9032259f);
  EXPECT_EQ(dsp.inLowFreqCutoff.Read(), -2.1244693f);
}

// The chain with the delay's time modulated as the tempo link does it:
// modulation 1 of "inDelay" at amount -5 carries the tempo voltage.
TEST_F(OutputEffectsGraph, ChainedEchoFollowsTheTempoVoltage) {
  Module* source = Quorvane::CreateModuleOf<Impulse>(*state);
  state->AddModule(source);
  // Gives up the reference that came with creation. The pointer is still used for the connections
  // below, so the state must hold the module by then.
  source->Release();
  Module* delay = Create("OutputEffectDelay");
  Module* reverb = Create("OutputEffectReverb");
  state->Connect(source, "outLeft", delay, "inAudioLeft", 0);
  state->Connect(source, "outRight", delay, "inAudioRight", 0);
  state->Connect(delay, "outAudioLeft", reverb, "inAudioLeft", 0);
  state->Connect(delay, "outAudioRight", reverb, "inAudioRight", 0);

  Quorvane::StoreSharedValue(delay->GetCVInputValue("inWet"), 10.0f);
  // Slot 0 is modulation 1. At amount -5 an input of 1 V moves the delay by -1 V, so the amount
  // counts in fifths.
  Quorvane::StoreSharedValue(delay->GetCVInputModulationAmount("inDelay", 0), -5.0f);
  // 1 V (120 BPM) on the unpatched slot: -1 - 1 = -2 V, a quarter second.
  delay->GetCVInputDesc("inDelay")->modulation[0].ownValue = 1.0f;

  const auto& out = static_cast<OutputEffectReverbModule*>(reverb)->GetImp().outAudioLeft;
  std::vector<float> left;
  // 600 blocks of 22 are 13200 samples, enough to pass the echo expected at 11025, a quarter of
  // 44100.
  for (int block = 0; block < 600; ++block) {
    RunBlock();
    left.insert(left.end(), out.samples, out.samples + 22);
  }
  EXPECT_EQ(left[0], 1.0f) << "dry through both effects";
  // Starts at 1 to step over the dry impulse. With no echo at all, first ends at 13200 and the
  // check below fails.
  std::size_t first = 1;
  while (first < left.size() && std::fabs(left[first]) < 1e-6f) ++first;
  EXPECT_EQ(first, 11025u);

  // The panel's clear request silences what is still in the lines.
  static_cast<OutputEffectDelayModule*>(delay)->ClearDelayLines();
  // These blocks cover samples 13200 to 26399. Feedback is at its initial 5, so without the
  // clearing a second echo would fall at 22050, inside this stretch. The reverb's wet level is
  // still 0 and adds nothing of its own.
  for (int block = 0; block < 600; ++block) {
    RunBlock();
    for (int i = 0; i < 22; ++i) ASSERT_LT(std::fabs(out.samples[i]), 1e-6f) << block;
  }
}

}  // namespace
}  // namespace QuorvaneModules
