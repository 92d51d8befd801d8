// The two clock types as the registry creates them in a running graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"
#include "modules/sources/clocks.h"

namespace QuorvaneModules {
namespace {

using Quorvane::Module;
using Quorvane::ModuleFactory;
using Quorvane::SynthState;

// The function-local static runs the lambda on the first call only, so every test can ask for
// registration while the types are registered once per process.
void RegisterClockTypesOnce() {
  static const bool registered = [] {
    RegisterMasterClockType();
    RegisterClockType();
    return true;
  }();
  (void)registered;
}

// A graph at 44100 Hz with 22-sample blocks, run as the engine runs it.
class ClockGraph : public testing::Test {
 protected:
  void SetUp() override { RegisterClockTypesOnce(); }

  Module* Create(const std::string& typeId) { return harness.Create(typeId); }
  void RunBlocks(int count) { harness.RunBlocks(count); }

  // Dereferences the looked-up pointer directly, so the name must be an output that the module
  // declares.
  static float Output(Module* module, const std::string& name) {
    return *module->GetCVOutputValue(name);
  }

  // Must stay above state, which is initialised from it.
  test_support::GraphHarness harness;
  SynthState* state = harness.state;
};

// Both fronts share most ports and differ in their sync source: the master clock has the external
// sync switch, the user clock a tempo input for a cable.
TEST_F(ClockGraph, DeclaredPortsOfEachFront) {
  Module* master = Create("MasterClock");
  Module* user = Create("Clock");
  for (Module* clock : {master, user}) {
    const auto* tempo = clock->GetCVInputDesc("inTempo");
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->kind, Quorvane::VarInputDesc::kKnob);
    // Tempo is in volts, with BPM = 60 x 2^V: the limits are 5 and 500 BPM, and the default of 1 V
    // is 120 BPM.
    EXPECT_FLOAT_EQ(tempo->minimum, -3.5849624f);
    EXPECT_FLOAT_EQ(tempo->maximum, 3.0588937f);
    EXPECT_TRUE(tempo->hasDefault);
    EXPECT_EQ(tempo->defaultValue, 1.0f);
    EXPECT_FALSE(tempo->glide);
    EXPECT_EQ(tempo->displayName, "BPM");
    const auto* div = clock->GetCVInputDesc("inDiv");
    ASSERT_NE(div, nullptr);
    EXPECT_EQ(div->allowedValues, (std::vector<float>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(div->userValue, 4.0f);
    EXPECT_EQ(clock->GetCVInputDesc("inSwing")->displayName, "inSwing");
    EXPECT_EQ(clock->GetCVInputDesc("inPlay")->allowedValues, (std::vector<float>{0, 10}));
    for (const char* output :
         {"outTempo", "outTempoWithoutMod", "outPlayGate", "outReset", "outClock"}) {
      EXPECT_TRUE(clock->HasCVOutput(output)) << output;
    }
    EXPECT_TRUE(clock->HasCVInput("inMasterPlay"));
    // Some signals stay internal: the DSP tests drive inMasterReset and read outStartTrig on
    // ClockImp directly, but neither front offers them as a port.
    EXPECT_FALSE(clock->HasCVInput("inTempoMod"));
    EXPECT_FALSE(clock->HasCVInput("inMasterReset"));
    EXPECT_FALSE(clock->HasCVOutput("outStartTrig"));
  }
  EXPECT_TRUE(master->HasCVInput("inExternalSync"));
  EXPECT_FALSE(master->HasCVInput("inMasterTempo"));
  EXPECT_TRUE(master->HasLedOutput("outExternalSyncLed"));
  EXPECT_FALSE(master->HasLedOutput("outMasterSyncLed"));
  EXPECT_FALSE(user->HasCVInput("inExternalSync"));
  EXPECT_TRUE(user->HasCVInput("inMasterTempo"));
  EXPECT_EQ(user->GetCVInputDesc("inMasterTempo")->displayName, "ExtBPM");
  EXPECT_TRUE(user->HasLedOutput("outMasterSyncLed"));
  EXPECT_FALSE(user->HasLedOutput("outExternalSyncLed"));
}

// Both clocks run in one graph with the same transport, so a difference between them comes from
// the clock type.
TEST_F(ClockGraph, OnlyTheMasterClockFollowsTheGraphsTransport) {
  Module* master = Create("MasterClock");
  Module* user = Create("Clock");
  state->transport.playing = true;
  state->transport.tempo = 90.0;
  RunBlocks(1);
  EXPECT_EQ(Output(master, "outPlayGate"), 10.0f);
  EXPECT_EQ(Output(master, "outReset"), 10.0f);
  // log2(90 / 60) = 0.5849625 V for the host's 90 BPM. The user clock below stays at its knob's 1
  // V, which is 120 BPM, and does not start.
  EXPECT_NEAR(Output(master, "outTempo"), 0.5849625f, 1e-6f);
  EXPECT_EQ(Output(user, "outPlayGate"), 0.0f);
  EXPECT_NEAR(Output(user, "outTempo"), 1.0f, 1e-6f);

  // The tempo knob takes effect at once, without a glide.
  Quorvane::StoreSharedValue(user->GetCVInputValue("inTempo"), 0.0f);
  RunBlocks(1);
  // Compared exactly after a single block: a glide from 1 V would still be on its way to 0 V.
  EXPECT_EQ(Output(user, "outTempo"), 0.0f);
}

TEST_F(ClockGraph, UserClockFollowsTheMasterThroughCables) {
  Module* master = Create("MasterClock");
  Module* user = Create("Clock");
  // Takes the master off the host transport, so that its own play switch and tempo knob decide.
  Quorvane::StoreSharedValue(master->GetCVInputValue("inExternalSync"), 0.0f);
  Quorvane::StoreSharedValue(master->GetCVInputValue("inPlay"), 10.0f);
  Quorvane::StoreSharedValue(master->GetCVInputValue("inTempo"), 0.5f);
  // A value far from the master's 0.5 V, so a user clock that still listened to its knob would
  // report -2 V below.
  Quorvane::StoreSharedValue(user->GetCVInputValue("inTempo"),
                             -2.0f);  // ignored once "ExtBPM" is patched
  state->Connect(master, "outTempo", user, "inMasterTempo", 0);
  state->Connect(master, "outPlayGate", user, "inMasterPlay", 0);
  RunBlocks(2);
  EXPECT_EQ(Output(user, "outPlayGate"), 10.0f);
  EXPECT_NEAR(Output(user, "outTempo"), 0.5f, 1e-6f);
  // The LEDs name the tempo source in use: a patched tempo lights the master one and leaves the
  // internal one dark.
  EXPECT_EQ(*user->GetLedOutputValue("outMasterSyncLed"), 10.0f);
  EXPECT_EQ(*user->GetLedOutputValue("outInternalSyncLed"), 0.0f);
  EXPECT_EQ(*user->GetLedOutputValue("outMasterPlayLed"), 10.0f);

  Quorvane::StoreSharedValue(master->GetCVInputValue("inPlay"), 0.0f);
  // One block is enough for the stop to pass from the master through the cable to the user clock.
  RunBlocks(1);
  EXPECT_EQ(Output(user, "outPlayGate"), 0.0f);
}

}  // namespace
}  // namespace QuorvaneModules
