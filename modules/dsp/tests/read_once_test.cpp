#include "modules/dsp/read_once.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

// An input whose last block read last (committed, no change pending) or, with
// changed set, one that counts as changed (first block, reset, new rate).
struct ReadCase {
  const char* what;
  bool changed;
  float last;
  float now;
  float rampStart;
  bool changedSinceLastBlock;
};

TEST(ReadOnce, RampStartAndChangeFollowTheLastBlockUnlessTheInputCountsAsChanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ReadCase cases[] = {
      {"steady", false, 2.0f, 2.0f, 2.0f, false},
      {"moved", false, 2.0f, -3.0f, 2.0f, true},
      {"moved from zero", false, 0.0f, 1.0e-30f, 0.0f, true},
      {"marked, same value", true, 2.0f, 2.0f, 2.0f, true},
      {"marked, new value", true, 2.0f, 5.0f, 5.0f, true},
      {"not a number now", false, 2.0f, nan, 2.0f, true},
      {"not a number kept", false, nan, nan, nan, true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    nd4::InputVar input(nullptr, "inTest", 0.0f);
    float blockValue = c.last;
    input.valueAddress = &blockValue;
    input.Commit(c.last);
    if (c.changed) input.changeMarker = 1.0f;
    blockValue = c.now;

    const float start = RampStart(input);
    if (std::isnan(c.rampStart)) {
      EXPECT_TRUE(std::isnan(start));
    } else {
      EXPECT_EQ(start, c.rampStart);
    }
    EXPECT_EQ(ChangedSinceLastBlock(input), c.changedSinceLastBlock);
    // Neither commits: the last value and the change marker stay.
    EXPECT_EQ(input.HasChanged(), c.changed);
    EXPECT_EQ(std::isnan(input.lastValue), std::isnan(c.last));
    if (!std::isnan(c.last)) EXPECT_EQ(input.lastValue, c.last);
  }
}

// The ramp read in one go starts where the helper says it does.
TEST(ReadOnce, RampStartIsTheStartOfTheInputsOwnRamp) {
  nd4::InputVar input(nullptr, "inTest", 1.0f);
  float blockValue = 4.0f;
  input.valueAddress = &blockValue;
  for (const float next : {4.0f, 6.5f, 6.5f, -1.0f}) {
    blockValue = next;
    const float start = RampStart(input);
    EXPECT_EQ(input.ReadRamp().start, start);
  }
}

}  // namespace
}  // namespace QuorvaneModules
