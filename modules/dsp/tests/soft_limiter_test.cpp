#include "modules/dsp/soft_limiter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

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

}  // namespace
}  // namespace QuorvaneModules
