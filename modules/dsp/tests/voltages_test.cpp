/*
 * Pins the gate threshold and the gate output levels at their edges, and checks that an output
 * level reads back as the same gate state.
 */
#include "modules/dsp/voltages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace QuorvaneModules {
namespace {

TEST(Voltages, AGateIsHighFromTwoVoltsAndNotANumberIsLow) {
  const struct {
    float volts;
    // The literal 1.9999999f rounds to the largest float below 2, so the cases close in on the
    // threshold from both sides.
    bool high;
  } cases[] = {{-10.0f, false},
               {0.0f, false},
               {1.9999999f, false},
               {2.0f, true},
               {10.0f, true},
               {std::numeric_limits<float>::infinity(), true},
               {-std::numeric_limits<float>::infinity(), false},
               {std::numeric_limits<float>::quiet_NaN(), false}};
  for (const auto& c : cases) EXPECT_EQ(IsGateHigh(c.volts), c.high) << c.volts;
}

TEST(Voltages, AGateOutputIsTenOrZeroVolts) {
  EXPECT_EQ(GateVolts(true), 10.0f);
  EXPECT_EQ(GateVolts(false), 0.0f);
  // EXPECT_EQ takes -0.0f as equal to 0.0f, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(GateVolts(false)));
  EXPECT_TRUE(IsGateHigh(GateVolts(true)));
  EXPECT_FALSE(IsGateHigh(GateVolts(false)));
}

}  // namespace
}  // namespace QuorvaneModules
