/*
 * Checks how normalized host values turn into module input values and back, and how a handler
 * links parameter indices to value pointers. The conversion tests call the static mapping
 * functions with a description taken from a real ADSR input and reshaped for the case, or with
 * none. The link tests drive a handler whose writes land in floats owned by that same module.
 * SetUp has to succeed first, because it fills the pointers that the tests hand on.
 */
#include "document/automation_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "modules/module_types.h"

namespace Quorvane {
namespace {

// Descriptions come from a real module, reshaped per case.
class AutomationHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllModuleTypes();
    module = ModuleFactory::GetInstance().CreateModule("ADSR", graph);
    ASSERT_NE(module, nullptr);
    module->Release();  // the graph keeps it
    description = module->GetCVInputDesc("inAttack");
    ASSERT_NE(description, nullptr);
    value = module->GetCVInputValue("inAttack");
    otherValue = module->GetCVInputValue("inDecay");
  }

  // Leaves minimum and maximum as the module had them, so a stepped case must not depend on the
  // range.
  void MakeStepped(std::vector<float> allowed) {
    description->kind = VarInputDesc::kSwitch;
    description->allowedValues = std::move(allowed);
  }

  // Clears the allowed values so that no steps from an earlier MakeStepped remain beside the new
  // range.
  void MakeRange(int32_t kind, float minimum, float maximum) {
    description->kind = kind;
    description->minimum = minimum;
    description->maximum = maximum;
    description->allowedValues.clear();
  }

  // Keeps the module alive once SetUp has dropped its own reference, so the raw pointers below are
  // usable only as long as this member exists.
  SynthState graph{44100.0f, 22};
  Module* module = nullptr;
  VarInputDesc* description = nullptr;
  float* value = nullptr;
  float* otherValue = nullptr;
};

TEST_F(AutomationHandlerTest, SteppedInputsMapToTheirAllowedValues) {
  MakeStepped({0, 1, 2, 3});
  struct Case {
    float normalized;
    float value;
  };
  // The expected values fit the input times the count of 4, cut to a whole index: 0.5 gives 2,
  // 0.24 gives 0.96 and so index 0, and 1.0 gives 4, which is held at the last index 3. Rounding
  // 0.24 times 3 would wrongly pick step 1.
  for (const Case& c : {Case{0.0f, 0.0f}, Case{0.5f, 2.0f}, Case{1.0f, 3.0f}, Case{0.24f, 0.0f}}) {
    EXPECT_EQ(AutomationHandler::NormalizedToValue(c.normalized, description), c.value)
        << c.normalized;
  }
  // The way back divides the index by 3, not 4, so that the last step reads 1. A value between
  // steps, 1.5, reads as the step above it, and values outside the list take the nearest end.
  for (const Case& c : {Case{2.0f / 3.0f, 2.0f}, Case{2.0f / 3.0f, 1.5f}, Case{1.0f, 5.0f},
                        Case{0.0f, -1.0f}, Case{0.0f, 0.0f}}) {
    EXPECT_FLOAT_EQ(AutomationHandler::ValueToNormalized(c.value, description), c.normalized)
        << c.value;
  }
}

TEST_F(AutomationHandlerTest, SquareLawKnobsAreInverseBothWays) {
  MakeRange(VarInputDesc::kSquareKnob, 20.0f, 2000.0f);
  // The position is squared before scaling: 20 + 0.25 * 1980 = 515. The way back takes the square
  // root, sqrt(495 / 1980) = 0.5, and limits values outside the range to 0 or 1.
  EXPECT_FLOAT_EQ(AutomationHandler::NormalizedToValue(0.5f, description), 515.0f);
  EXPECT_NEAR(AutomationHandler::ValueToNormalized(515.0f, description), 0.5f, 1e-6f);
  EXPECT_EQ(AutomationHandler::ValueToNormalized(10.0f, description), 0.0f);
  EXPECT_EQ(AutomationHandler::ValueToNormalized(5000.0f, description), 1.0f);

  MakeRange(VarInputDesc::kKnob, -5.0f, 5.0f);
  // Linear in both directions: -5 + 0.25 * 10 = -2.5, and (2.5 + 5) / 10 = 0.75.
  EXPECT_FLOAT_EQ(AutomationHandler::NormalizedToValue(0.25f, description), -2.5f);
  EXPECT_FLOAT_EQ(AutomationHandler::ValueToNormalized(2.5f, description), 0.75f);
}

TEST_F(AutomationHandlerTest, WithoutRangeTheScaleIsZeroToTen) {
  EXPECT_FLOAT_EQ(AutomationHandler::NormalizedToValue(0.3f, nullptr), 3.0f);
  EXPECT_EQ(AutomationHandler::ValueToNormalized(12.0f, nullptr), 1.0f);
  // The span between these limits overflows a float to infinity, so they count as no range and the
  // scale of 0 to 10 applies.
  MakeRange(VarInputDesc::kSquareKnob, -std::numeric_limits<float>::max(),
            std::numeric_limits<float>::max());
  EXPECT_FLOAT_EQ(AutomationHandler::NormalizedToValue(0.5f, description),
                  5.0f);  // linear on the way in
  EXPECT_FLOAT_EQ(AutomationHandler::ValueToNormalized(2.5f, description),
                  0.5f);  // square root on the way out
}

TEST_F(AutomationHandlerTest, HostValuesAreSanitisedBeforeMapping) {
  MakeRange(VarInputDesc::kKnob, 0.0f, 10.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    float host;
    float value;
  };
  // Infinities go to 0 just as NaN does, not to the nearer end; finite values outside 0 to 1 are
  // clamped, so 1.5 gives the maximum 10.
  for (const Case& c : {Case{nan, 0.0f}, Case{infinity, 0.0f}, Case{-infinity, 0.0f},
                        Case{1.5f, 10.0f}, Case{-0.2f, 0.0f}}) {
    const float mapped = AutomationHandler::NormalizedToValue(c.host, description);
    EXPECT_TRUE(std::isfinite(mapped));
    EXPECT_EQ(mapped, c.value) << c.host;
  }
  MakeStepped({0, 1, 2, 3});
  // A stepped input needs the check before an index is computed, since converting NaN to an
  // integer is undefined.
  EXPECT_EQ(AutomationHandler::NormalizedToValue(nan, description), 0.0f);
}

TEST_F(AutomationHandlerTest, LinksSetGetAndLookUp) {
  MakeRange(VarInputDesc::kKnob, 0.0f, 10.0f);
  AutomationHandler handler;
  handler.AddLink(2, value, description);
  handler.AddLink(5, nullptr, nullptr);

  handler.SetNormalizedValue(2, 0.25f);
  EXPECT_FLOAT_EQ(*value, 2.5f);
  EXPECT_FLOAT_EQ(handler.GetNormalizedValue(2), 0.25f);
  EXPECT_EQ(handler.GetIndexForValue(value), 2);
  EXPECT_EQ(handler.GetIndexForValue(otherValue), -1);
  // Index 5 was added with a null value, yet a lookup of null must give -1 and not 5.
  EXPECT_EQ(handler.GetIndexForValue(nullptr), -1);

  // Indices without a link, or out of range, read 0 and ignore sets.
  for (uint64_t index : {0u, 5u, 6u, 1000u}) {
    EXPECT_FALSE(handler.HasLink(index));
    EXPECT_EQ(handler.GetNormalizedValue(index), 0.0f);
    handler.SetNormalizedValue(index, 1.0f);
  }
  EXPECT_FLOAT_EQ(*value, 2.5f);
}

TEST_F(AutomationHandlerTest, TwoParametersOnOneValue) {
  MakeRange(VarInputDesc::kKnob, 0.0f, 10.0f);
  AutomationHandler handler;
  handler.AddLink(1, value, description);
  ::testing::internal::CaptureStderr();
  handler.AddLink(3, value, description);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "AutomationHandler::AddLink: ERROR - Two automation parameters on the same pointer\n");
  // The second link is accepted despite the message: both indices write the value, while the
  // lookup names the one added last.
  EXPECT_EQ(handler.GetIndexForValue(value), 3);
  handler.SetNormalizedValue(1, 0.1f);
  EXPECT_FLOAT_EQ(*value, 1.0f);
  handler.SetNormalizedValue(3, 0.2f);
  EXPECT_FLOAT_EQ(*value, 2.0f);

  // Relinking an index to another value frees the old value's lookup.
  handler.AddLink(3, otherValue, description);
  // Index 1 still points at this value, but the lookup entry belonged to index 3 and is not handed
  // back to index 1.
  EXPECT_EQ(handler.GetIndexForValue(value), -1);
  EXPECT_EQ(handler.GetIndexForValue(otherValue), 3);
}

TEST_F(AutomationHandlerTest, AFollowerTakesEveryHostValueOfItsIndex) {
  MakeRange(VarInputDesc::kKnob, 0.0f, 10.0f);
  AutomationHandler handler;
  handler.AddLink(2, value, description);
  float follower = 7.0f;
  handler.SetFollower(2, &follower);
  handler.SetFollower(4, otherValue);  // no link: ignored
  const float otherBefore = *otherValue;

  handler.SetNormalizedValue(2, 0.25f);
  EXPECT_FLOAT_EQ(*value, 2.5f);
  EXPECT_FLOAT_EQ(follower, 2.5f);
  handler.SetNormalizedValue(2, std::numeric_limits<float>::quiet_NaN());
  // The follower receives the converted value, so NaN reaches it as 0, the same as the linked
  // value.
  EXPECT_EQ(follower, 0.0f);
  handler.SetNormalizedValue(4, 1.0f);
  EXPECT_EQ(*otherValue, otherBefore);
  // The read-back is the linked value's, not the follower's.
  follower = 9.0f;
  EXPECT_EQ(handler.GetNormalizedValue(2), 0.0f);

  // A new link of the index has no follower.
  handler.AddLink(2, otherValue, description);
  handler.SetNormalizedValue(2, 0.5f);
  EXPECT_FLOAT_EQ(*otherValue, 5.0f);
  EXPECT_EQ(follower, 9.0f);
}

}  // namespace
}  // namespace Quorvane
