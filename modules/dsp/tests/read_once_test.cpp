#include "modules/dsp/read_once.h"

#include <gtest/gtest.h>

namespace QuorvaneModules {
namespace {

TEST(ReadOnce, TheValueReadBecomesTheLastValueAndClearsTheChange) {
  nd4::InputVar input(nullptr, "inTest", 1.0f);
  float blockValue = 3.5f;
  input.valueAddress = &blockValue;
  ASSERT_TRUE(input.HasChanged());

  EXPECT_EQ(ReadOnce(input), 3.5f);
  EXPECT_EQ(input.lastValue, 3.5f);
  EXPECT_FALSE(input.HasChanged());

  // The next block's ramp starts where this read left off.
  blockValue = 7.0f;
  const nd4::InputVar::Ramp ramp = input.ReadRamp();
  EXPECT_EQ(ramp.start, 3.5f);
  EXPECT_EQ(ramp.end, 7.0f);
}

}  // namespace
}  // namespace QuorvaneModules
