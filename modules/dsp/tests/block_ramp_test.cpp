/*
 * Checks BlockRamp and FillAccumulatedRamp against plain scalar references, comparing bit patterns
 * so that the sign of a zero or a last-bit rounding difference counts as a failure. The first is
 * worked out afresh from each sample index, the second by repeated addition, where rounding
 * gathers from sample to sample, so the two references are not interchangeable.
 */
#include "modules/dsp/block_ramp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace QuorvaneModules {
namespace {

// Sample t of the ramp as the formula writes it.
float Formula(float start, float end, float n, float t) {
  // The product comes before the division; t * ((end - start) / n) can round differently and would
  // not match bit for bit.
  return start + t * (end - start) / n;
}

TEST(BlockRamp, EverySampleIsTheFormulaBitForBit) {
  const struct {
    float start;
    float end;
  } ramps[] = {{0.0f, 1.0f},   {3.0f, -2.5f}, {0.1f, 0.1f},
               {-0.0f, -0.0f}, {-0.0f, 0.0f}, {1e-30f, 1e30f}};
  for (const auto& r : ramps) {
    const BlockRamp ramp(r.start, r.end, 22.0f);
    // Minus zero to plus zero counts as steady too: the difference compares equal to zero though
    // the ends differ in bits.
    EXPECT_EQ(ramp.IsSteady(), r.end - r.start == 0.0f);
    for (int t = 0; t < 22; ++t) {
      const float expected = Formula(r.start, r.end, 22.0f, static_cast<float>(t));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ramp.At(static_cast<float>(t))),
                std::bit_cast<std::uint32_t>(expected))
          << r.start << " -> " << r.end << " at " << t;
    }
  }
}

TEST(BlockRamp, AccumulatedRampIsTheRunningSumBitForBit) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float start;
    float step;
  } ramps[] = {{0.5f, 0.0f},  {-0.0f, 0.0f}, {-0.0f, -0.0f}, {0.0f, -0.0f},
               {0.1f, 0.01f}, {2.0f, -0.3f}, {kNaN, 0.0f},   {1.0f, kNaN}};
  for (const auto& r : ramps) {
    for (std::uint64_t n : {0u, 1u, 2u, 4u, 5u, 24u, 27u}) {
      // Room for the longest count, 27, and the sentinel read at values[n].
      float values[32];
      for (float& value : values) value = 7.0f;
      FillAccumulatedRamp(values, r.start, r.step, n);
      float running = r.start;
      for (std::uint64_t i = 0; i < n; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]), std::bit_cast<std::uint32_t>(running))
            << r.start << " + " << r.step << " x " << i << " of " << n;
        running += r.step;
      }
      EXPECT_EQ(values[n], 7.0f) << n;  // nothing written past the end
    }
  }
}

}  // namespace
}  // namespace QuorvaneModules
