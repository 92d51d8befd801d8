/*
 * Checks that each of four knob voltages v leaves on two outputs, the unipolar one as v and the
 * bipolar one as v - 5, both held within 40 V either way. The DSP tests write the inputs and read
 * the outputs directly after one block. The module tests check the declared ports and then feed
 * one module into another, so that modulation pushes a knob past its own range.
 */
#include "modules/sources/macros.h"

#include <gtest/gtest.h>

#include <string>

#include "modules/tests/support/module_harness.h"

namespace {

using QuorvaneModules::Macros4;
using QuorvaneModules::MacrosImp;

TEST(MacrosImp, UnipolarAndBipolarOutputsAreLimitedToFortyVolts) {
  struct Case {
    float knob;
    float uni;
    float bi;
  };
  // The 5 V are taken off before limiting: 43 V gives 43 - 5 = 38 V on the bipolar output, while
  // limiting first would give 35 V.
  const Case cases[] = {{5.0f, 5.0f, 0.0f},    {0.0f, 0.0f, -5.0f},      {10.0f, 10.0f, 5.0f},
                        {60.0f, 40.0f, 40.0f}, {-50.0f, -40.0f, -40.0f}, {43.0f, 40.0f, 38.0f}};
  MacrosImp<4> dsp(44100.0f);
  for (const Case& c : cases) {
    // Channel 3 holds another value, so that a mixed-up index shows.
    for (std::size_t i = 0; i < 4; ++i) dsp.inValue[i].value = i == 2 ? 1.0f : c.knob;
    dsp.Process(22);
    for (std::size_t i : {0u, 1u, 3u}) {
      EXPECT_EQ(dsp.outValueUni[i].value, c.uni) << c.knob << " channel " << i;
      EXPECT_EQ(dsp.outValueBi[i].value, c.bi) << c.knob << " channel " << i;
    }
    EXPECT_EQ(dsp.outValueUni[2].value, 1.0f);
    EXPECT_EQ(dsp.outValueBi[2].value, -4.0f);
  }
}

TEST(MacrosImp, SecondProcessEntryRunsTheSameBlock) {
  MacrosImp<4> dsp(44100.0f);
  dsp.inValue[3].value = 7.0f;
  dsp.ProcessSecond(22);
  EXPECT_EQ(dsp.outValueUni[3].value, 7.0f);
  EXPECT_EQ(dsp.outValueBi[3].value, 2.0f);
}

TEST(Macros4, DeclaresAKnobAndBothOutputsPerIndex) {
  module_test::ModuleHarness harness;
  Macros4& macros = harness.Add<Macros4>();
  // Port ids count from 1, the arrays behind them from 0, hence the i - 1 below.
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    const Quorvane::VarInputDesc* knob = macros.GetCVInputDesc("inValue" + n);
    ASSERT_NE(knob, nullptr) << n;
    EXPECT_EQ(knob->displayName, "Voltage " + n);
    EXPECT_EQ(knob->kind, Quorvane::VarInputDesc::kKnob);
    EXPECT_EQ(knob->minimum, 0.0f);
    EXPECT_EQ(knob->maximum, 10.0f);
    EXPECT_TRUE(knob->hasDefault);
    EXPECT_EQ(knob->defaultValue, 5.0f);
    EXPECT_TRUE(macros.HasCVOutput("outValueBi" + n));
    EXPECT_TRUE(macros.HasCVOutput("outValueUni" + n));
    EXPECT_EQ(Macros4::kValueIds[i - 1], "inValue" + n);
  }
  // The DSP registers the knobs, then the unipolar, then the bipolar outputs.
  const MacrosImp<4>& dsp = macros.GetImp();
  EXPECT_LT(dsp.GetIOId("inValue4"), dsp.GetIOId("outValueUni1"));
  EXPECT_LT(dsp.GetIOId("outValueUni4"), dsp.GetIOId("outValueBi1"));
}

TEST(Macros4, KnobModulatedBeyondTheLimitThroughTheGraph) {
  module_test::ModuleHarness harness;
  Macros4& source = harness.Add<Macros4>();
  Macros4& macros = harness.Add<Macros4>();
  Quorvane::StoreSharedValue(source.GetCVInputValue("inValue1"), 10.0f);
  // Source "Out Uni 1" (10 V) into modulation slot 1 at amount 25: +50 V.
  harness.state->Connect(&source, "outValueUni1", &macros, "inValue1", 1);
  // The same slot is number 1 for Connect but index 0 here.
  Quorvane::StoreSharedValue(macros.GetCVInputModulationAmount("inValue1", 0), 25.0f);
  Quorvane::StoreSharedValue(macros.GetCVInputValue("inValue1"), 10.0f);
  harness.RunBlock();
  // The knob's 10 V and the modulation's 50 V add up to 60 V, so the bipolar 55 V is over the
  // limit as well.
  EXPECT_EQ(*macros.GetCVOutputValue("outValueUni1"), 40.0f);
  EXPECT_EQ(*macros.GetCVOutputValue("outValueBi1"), 40.0f);
  // Knob 2 was left untouched and gives 0 V, so a new module does not start at the declared
  // default of 5 V.
  EXPECT_EQ(*macros.GetCVOutputValue("outValueUni2"), 0.0f);
}

}  // namespace
