/*
 * Checks PlusZero on one value, on four lanes, and on a value with a neighbour, where the result
 * is that of x + 0 * neighbour. Bits are compared because == holds between the two zeros and could
 * not show a changed sign.
 */
#include "modules/dsp/plus_zero.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace QuorvaneModules {
namespace {

std::uint32_t Bits(float x) {
  return std::bit_cast<std::uint32_t>(x);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PlusZero, TurnsMinusZeroIntoPlusZeroAndKeepsEverythingElse) {
  EXPECT_EQ(Bits(PlusZero(-0.0f)), Bits(0.0f));
  EXPECT_EQ(Bits(PlusZero(0.0f)), Bits(0.0f));
  // 1e-40f is subnormal, so flushing such values to zero would show here.
  for (float x : {1.0f, -2.5f, 1e-40f, -1e-40f, 3e38f, kInf, -kInf})
    EXPECT_EQ(Bits(PlusZero(x)), Bits(x)) << x;
  EXPECT_TRUE(std::isnan(PlusZero(kNaN)));
}

TEST(PlusZero, OnFourLanesDoesWhatItDoesOnEach) {
  const std::array<float, 4> in = {-0.0f, 0.0f, -3.0f, -1e-40f};
  std::array<float, 4> out{};
  PlusZero(Float4::Load(in.data())).Store(out.data());
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(Bits(out[k]), Bits(PlusZero(in[k]))) << k;
  // Pins the minus zero lane to a fixed answer, so the two forms cannot merely agree on a wrong
  // one.
  EXPECT_EQ(Bits(out[0]), Bits(0.0f));
}

TEST(PlusZero, ANonFiniteNeighbourMakesTheSumNaN) {
  // With x = -0.0f, a neighbour of 5 adds +0 and gives +0, while -5 adds -0 and leaves -0. An
  // infinite neighbour gives 0 * inf, a NaN.
  const struct {
    float x;
    float neighbour;
    float expected;  // NaN stands for any NaN
  } cases[] = {
      {2.0f, 5.0f, 2.0f},    {2.0f, -5.0f, 2.0f}, {-0.0f, 5.0f, 0.0f},
      {-0.0f, -5.0f, -0.0f}, {0.0f, -5.0f, 0.0f}, {2.0f, kInf, kNaN},
      {2.0f, -kInf, kNaN},   {2.0f, kNaN, kNaN},  {-7.0f, 1e38f, -7.0f},
  };
  for (const auto& c : cases) {
    const float got = PlusZero(c.x, c.neighbour);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.x << " + 0 x " << c.neighbour;
    } else {
      EXPECT_EQ(Bits(got), Bits(c.expected)) << c.x << " + 0 x " << c.neighbour;
    }
  }
}

}  // namespace
}  // namespace QuorvaneModules
