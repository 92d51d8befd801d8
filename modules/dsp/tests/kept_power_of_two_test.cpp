#include "modules/dsp/kept_power_of_two.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace QuorvaneModules {
namespace {

// Repeated, changed and returning exponents, both zeros and a NaN: every
// answer is std::exp2's, bit for bit, in float and in double.
TEST(KeptPowerOfTwo, EveryAnswerIsExp2sBitForBit) {
  const float exponents[] = {0.0f,  0.0f,  -0.0f,   -1.7f,  -1.7f,
                             3.25f, -1.7f, -1e-30f, 200.0f, std::numeric_limits<float>::quiet_NaN(),
                             0.5f};
  KeptPowerOfTwo<float> single;
  KeptPowerOfTwo<double> twice;
  for (const float e : exponents) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(single(e)), std::bit_cast<std::uint32_t>(std::exp2(e)))
        << e;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(twice(e)),
              std::bit_cast<std::uint64_t>(std::exp2(static_cast<double>(e))))
        << e;
  }
}

}  // namespace
}  // namespace QuorvaneModules
