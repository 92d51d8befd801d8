// The utility module types as the registry creates them in a running graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"
#include "modules/processors/bias_scale.h"
#include "modules/processors/level_meter.h"
#include "modules/processors/logic.h"
#include "modules/processors/patch_info.h"
#include "modules/tests/support/utility_inputs.h"

namespace QuorvaneModules {
namespace {

using Quorvane::Module;
using Quorvane::ModuleFactory;
using Quorvane::SynthState;

// SetUp calls this before every test, but a static local is initialised only once, so each type is
// registered a single time per process.
void RegisterUtilityTypesOnce() {
  static const bool registered = [] {
    RegisterLevelType();
    RegisterPatchInfoType();
    RegisterMultiLogicType();
    RegisterMultiInverterType();
    RegisterBiasType();
    RegisterScaleType();
    return true;
  }();
  (void)registered;
}

class UtilityGraph : public testing::Test {
 protected:
  void SetUp() override { RegisterUtilityTypesOnce(); }

  template <class Front = Module>
  Front* Create(const std::string& typeId) {
    // The cast is unchecked, so Front has to be the class that the registry creates for typeId.
    return static_cast<Front*>(harness.Create(typeId));
  }
  void RunBlocks(int count) { harness.RunBlocks(count); }

  test_support::GraphHarness harness;
  // Members are initialised in the order of declaration, so harness has to stay above state, which
  // is read from it.
  SynthState* state = harness.state;
};

TEST_F(UtilityGraph, LevelMeasuresASteadyCvAtUnity) {
  auto* inverter = Create("MultiInverter");
  auto* level = Create<Level>("Level");
  Quorvane::StoreSharedValue(inverter->GetCVInputValue("inEnv"), 7.5f);  // "Out Env" gives 2.5 V
  state->Connect(inverter, "outEnv", level, "inSignal", 0);
  RunBlocks(2);
  // Two blocks first bring the steady 10 - 7.5 = 2.5 V to the meter. The reset then makes the last
  // block the one that counts, and 2.5 V reads as 2500, in thousandths of a volt.
  level->GetImp().RequestReset();
  RunBlocks(1);
  EXPECT_EQ(level->GetImp().Read(), (LevelReading{2500, 2500, false}));
}

TEST_F(UtilityGraph, BiasComputesEachOutputAsFarAsItsReadersNeed) {
  auto* bias = Create<Bias>("Bias");
  auto* level = Create<Level>("Level");
  auto* inverter = Create("MultiInverter");
  state->Connect(bias, "outPlus2", level, "inSignal", 0);   // an audio input
  state->Connect(bias, "outPlus5", inverter, "inGate", 0);  // a CV input only
  RunBlocks(3);
  // The audio reader makes Bias fill the whole block of 22 samples, while an output read only as a
  // CV needs just one.
  EXPECT_EQ(bias->GetImp().outPlus2.length, 22);
  EXPECT_EQ(bias->GetImp().outPlus5.length, 1);
  EXPECT_EQ(level->GetImp().Read(), (LevelReading{2000, 2000, false}));
  EXPECT_EQ(*inverter->GetCVOutputValue("outGate"), 0.0f);  // 5 V is a high gate
}

TEST_F(UtilityGraph, LogicComputesEachOutputAsFarAsItsReadersNeed) {
  auto* logic = Create<MultiLogic>("MultiLogic");
  auto* scale = Create<Scale>("Scale");
  auto* bias = Create("Bias");
  auto* inverter = Create("MultiInverter");
  state->Connect(bias, "outPlus5", logic, "inB", 0);
  state->Connect(logic, "outAnd", scale, "inSignal", 0);   // an audio input
  state->Connect(logic, "outXor", inverter, "inGate", 0);  // a CV input only
  // Marks the XOR buffer beforehand, so that a sample the module did not write can be told from a
  // computed one. The -123 still in the second sample below shows that only the first was
  // computed.
  utility_test::Poison(logic->GetImp().outXor);
  RunBlocks(2);
  const nd4::OutputBuffer& andOut = logic->GetImp().outAnd;
  const nd4::OutputBuffer& xorOut = logic->GetImp().outXor;
  // A is unconnected (low), B high: AND is 0 in every sample, XOR 10 in the first.
  EXPECT_TRUE(std::all_of(andOut.samples, andOut.samples + 22, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(xorOut.samples[0], 10.0f);
  EXPECT_EQ(xorOut.samples[1], -123.0f);
  EXPECT_EQ(*inverter->GetCVOutputValue("outGate"), 0.0f);

  // With its inversion on, the unconnected A counts as high. Both inputs are then high, so AND
  // turns to 10 and XOR to 0, and the inverter raises its gate.
  Quorvane::StoreSharedValue(logic->GetCVInputValue("inANot"), 10.0f);
  RunBlocks(1);
  EXPECT_TRUE(std::all_of(andOut.samples, andOut.samples + 22, [](float v) { return v == 10.0f; }));
  // The one block run since the knob changed also carried the new AND level on to Scale, which
  // doubles 10 to 20.
  EXPECT_EQ(scale->GetImp().outMult2.samples[0], 20.0f);
  EXPECT_EQ(*inverter->GetCVOutputValue("outGate"), 10.0f);
}

}  // namespace
}  // namespace QuorvaneModules
