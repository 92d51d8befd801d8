/*
 * Checks that a wrapper which remembers its last argument and result gives the bits of a direct
 * call, and that it calls the function only when the argument's bits change. Calls are counted in
 * a global that the first test resets before it builds the wrapper.
 */
#include "modules/dsp/last_result.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace QuorvaneModules {
namespace {

std::uint32_t Bits(float x) {
  return std::bit_cast<std::uint32_t>(x);
}

// tan, counting its calls.
int tanCalls = 0;
struct CountedTan {
  float operator()(float x) const {
    ++tanCalls;
    return std::tan(x);
  }
};

TEST(LastResult, GivesTheFunctionsOwnBitsForEveryArgumentAndCallsItOnlyWhenTheArgumentChanged) {
  tanCalls = 0;
  LastResult<CountedTan> tan;
  // Calls made while constructing are taken off, so only those caused by arguments are compared
  // with changes.
  const int callsAtConstruction = tanCalls;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Repeats, both zeros (tan keeps the sign) and a not-a-number in between.
  const std::vector<float> arguments = {0.0f,  0.3f, 0.3f, -0.0f, -0.0f, 0.0f,
                                        1.25f, nan,  nan,  1.25f, 1.25f, -2.5f};
  int changes = 0;
  // The wrapper is expected to start out holding the result for plus zero, so the leading 0.0f is
  // no change.
  std::uint32_t previous = Bits(0.0f);
  for (const float x : arguments) {
    const float expected = std::tan(x);
    const float got = tan(x);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(Bits(got), Bits(expected)) << "tan(" << x << ")";
    }
    // Bits, not ==, decide: 0.0f after -0.0f is a change, a repeated NaN is not. The list gives
    // seven changes.
    if (Bits(x) != previous) ++changes;
    previous = Bits(x);
  }
  EXPECT_EQ(tanCalls - callsAtConstruction, changes);
}

TEST(LastResult, TheCachedExponentialsMatchLibm) {
  CachedExp2 exp2;
  CachedExp exp;
  CachedLog log;
  CachedLog2 log2;
  for (const float x : {0.0f, -3.321928f, -3.321928f, 2.5f, 6.0f, 0.0f}) {
    EXPECT_EQ(Bits(exp2(x)), Bits(std::exp2(x)));
    EXPECT_EQ(Bits(exp(x)), Bits(std::exp(x)));
  }
  for (const float x : {2000.0f, 2000.0f, 1.0f, 48000.0f}) {
    EXPECT_EQ(Bits(log(x)), Bits(std::log(x)));
    EXPECT_EQ(Bits(log2(x)), Bits(std::log2(x)));
  }
}

}  // namespace
}  // namespace QuorvaneModules
