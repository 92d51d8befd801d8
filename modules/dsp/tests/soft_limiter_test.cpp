#include "modules/dsp/soft_limiter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace QuorvaneModules {
namespace {

TEST(SoftLimiter, LinearWithinTheThresholdBentBeyondIt) {
  const SoftLimiter limiter(5.0f);
  for (float x : {-5.0f, -1.0f, 0.0f, 2.5f, 5.0f}) EXPECT_EQ(limiter.Apply(x), x);
  EXPECT_FLOAT_EQ(limiter.Apply(10.0f), 7.5f);          // 10 - 25/10
  EXPECT_FLOAT_EQ(limiter.Apply(-10.0f), -7.5f);        // -10 - 25/-10
  EXPECT_NEAR(limiter.Apply(5.0001f), 5.0001f, 1e-4f);  // slope 1 at the knee
  EXPECT_LE(limiter.Apply(1e30f), 10.0f);               // tends to 2T, reaching it in rounding
  EXPECT_GE(limiter.Apply(-1e30f), -10.0f);
  EXPECT_LT(limiter.Apply(100.0f), 10.0f);
  EXPECT_TRUE(std::isnan(limiter.Apply(std::numeric_limits<float>::quiet_NaN())));
}

TEST(SoftLimiter, ExcessBeyondTheThresholdAccumulates) {
  const SoftLimiter limiter(10.0f);
  float excess = 0.0f;
  limiter.Apply(4.0f, excess);
  EXPECT_EQ(excess, 0.0f);
  EXPECT_EQ(limiter.Apply(12.0f, excess), limiter.Apply(12.0f));
  limiter.Apply(-13.0f, excess);
  EXPECT_FLOAT_EQ(excess, 5.0f);
}

// The delays limited their lines with 20 - 100/x (and -20 - 100/x) before
// they shared this limiter: the same bits for every value.
TEST(SoftLimiter, AtTenVoltsMatchesTheDelayLineFormula) {
  const SoftLimiter limiter(10.0f);
  for (float x = -1000.0f; x <= 1000.0f; x += 0.37f) {
    float expected = x;
    if (x > 10.0f) expected = 20.0f - 100.0f / x;
    if (x < -10.0f) expected = -20.0f - 100.0f / x;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(limiter.Apply(x)),
              std::bit_cast<std::uint32_t>(expected))
        << x;
  }
}

// Four at a time: every lane the bits of Apply on one value, also when only
// some lanes are beyond the threshold, and for NaN and infinities.
TEST(SoftLimiterLanes, EachLaneIsApplyOnOneValue) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float specials[] = {
      0.0f,        -0.0f, 5.0f, -5.0f, 5.0000005f,
      -5.0000005f, 1e30f, kInf, -kInf, std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> values(std::begin(specials), std::end(specials));
  for (float x = -40.0f; x <= 40.0f; x += 0.731f) values.push_back(x);
  while (values.size() % 4 != 0) values.push_back(1.0f);
  for (float threshold : {5.0f, 10.0f}) {
    const SoftLimiter limiter(threshold);
    const SoftLimiterLanes lanes(threshold);
    for (std::size_t at = 0; at < values.size(); at += 4) {
      float got[4];
      lanes.Apply(Float4::Load(&values[at])).Store(got);
      for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]),
                  std::bit_cast<std::uint32_t>(limiter.Apply(values[at + k])))
            << values[at + k] << " with threshold " << threshold;
      }
    }
  }
}

}  // namespace
}  // namespace QuorvaneModules
