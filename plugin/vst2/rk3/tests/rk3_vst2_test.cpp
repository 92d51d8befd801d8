// The built engine library, loaded by the VST2 test host and driven through
// the ABI only: identity, audio, MIDI, chunks, parameters, automation and
// the host extensions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/vst2/rk3/tests/rk3_host_support.h"

namespace {

using Vst2::TestHost;

// Checks what a host is told about the plug-in, and that a loaded patch turns a note into sound.
// Every test gets a new fixture and so its own host_. SetUp sets the environment before the load,
// because the plug-in's constructor already looks for its scripts. A failed load ends the test
// there, so the bodies use host_ unchecked.
class Rk3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    std::string error;
    ASSERT_TRUE(host_.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  }

  TestHost host_;
};

TEST_F(Rk3Test, Identity) {
  AEffect* e = host_.effect();
  EXPECT_EQ(e->uniqueID, 0x554A494B);
  EXPECT_EQ(e->numInputs, 0);
  EXPECT_EQ(e->numOutputs, 2);
  EXPECT_EQ(e->numParams, 40);
  EXPECT_EQ(e->numPrograms, 1);
  const auto flags = static_cast<std::int32_t>(e->flags);
  EXPECT_NE(flags & effFlagsIsSynth, 0);
  EXPECT_NE(flags & effFlagsCanReplacing, 0);
  EXPECT_NE(flags & effFlagsProgramChunks, 0);
  // The editor comes with the GUI toolkit.
  EXPECT_EQ(flags & effFlagsHasEditor, 0);
  EXPECT_EQ(host_.Dispatch(effGetVstVersion), 2400);
  EXPECT_EQ(host_.Dispatch(effGetVendorVersion), 0x10000);
  EXPECT_EQ(host_.Dispatch(effGetPlugCategory), kPlugCategSynth);
  EXPECT_EQ(host_.Dispatch(Vst2::effGetNumMidiInputChannels), 1);

  const TestHost::Text effectName = host_.GetText(effGetEffectName);
  EXPECT_EQ(effectName.answer, 1);
  EXPECT_EQ(effectName.text, "Quorvane RK-3");
  // Thirteen characters and the terminating zero.
  EXPECT_EQ(effectName.bytesWritten, 14u);
  EXPECT_EQ(host_.GetText(effGetProductString).text, "Quorvane RK-3");
  const TestHost::Text vendor = host_.GetText(effGetVendorString);
  EXPECT_EQ(vendor.answer, 1);
  EXPECT_EQ(vendor.text, "Kestrune Audio");
  EXPECT_EQ(host_.GetText(effGetProgramName).text, "Default");

  for (int i = 0; i < 2; ++i) {
    const TestHost::Pin pin = host_.GetPin(true, i);
    EXPECT_EQ(pin.answer, 1);
    EXPECT_EQ(pin.label, "Output");
    EXPECT_EQ(pin.flags, Vst2::kVstPinIsActive | Vst2::kVstPinIsStereo);
  }
  // Two output channels give pins 0 and 1; with no inputs, even input pin 0 is refused.
  EXPECT_EQ(host_.GetPin(true, 2).answer, 0);
  EXPECT_EQ(host_.GetPin(false, 0).answer, 0);

  // Parameter names: the script's names; index 40 is out of range.
  EXPECT_EQ(host_.GetText(effGetParamName, 0).text, "Macro 1");
  EXPECT_EQ(host_.GetText(effGetParamName, 4).text, "Output Gain");
  EXPECT_EQ(host_.GetText(effGetParamName, 39).text, "Parameter 40");
  const TestHost::Text past = host_.GetText(effGetParamName, 40);
  EXPECT_EQ(past.text, "");
  // getParameterName writes the terminator before its range check, so a refused index still yields
  // an empty string.
  EXPECT_EQ(past.bytesWritten, 1u);
  EXPECT_EQ(host_.Dispatch(effCanBeAutomated, 39), 1);
  EXPECT_EQ(host_.Dispatch(effCanBeAutomated, 40), 0);
  char properties[128] = {};
  EXPECT_EQ(host_.Dispatch(Vst2::effGetParameterProperties, 0, 0, properties), 0);
}

TEST_F(Rk3Test, PlaysANote) {
  // The rate goes in before Resume, which hands it on to the controller.
  host_.SetSampleRate(48000.0f);
  host_.SetBlockSize(512);
  host_.Resume();
  ASSERT_TRUE(Rk3::LoadPatch(host_, Rk3::kVoicePatch));
  // The position counts from the first frame ever rendered, since LoadPatch may have rendered
  // blocks while it waited.
  host_.QueueMidi(host_.RenderedFrames() + 100, 0x90, 69, 110);
  host_.Render(std::vector<std::int32_t>(40, 512));
  // Only the last 40 * 512 = 20480 frames are measured, about 0.43 s at 48 kHz, which leaves out
  // whatever sounded during the load.
  const Rk3::Level level = Rk3::Measure(host_.Output()[0], host_.Output()[0].size() - 40 * 512);
  EXPECT_TRUE(level.finite);
  EXPECT_GT(level.peak, 0.01f);
}

}  // namespace
