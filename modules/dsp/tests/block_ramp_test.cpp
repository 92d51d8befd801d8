#include "modules/dsp/block_ramp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace QuorvaneModules {
namespace {

// Sample t of the ramp as the formula writes it.
float Formula(float start, float end, float n, float t) {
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
    EXPECT_EQ(ramp.IsSteady(), r.end - r.start == 0.0f);
    for (int t = 0; t < 22; ++t) {
      const float expected = Formula(r.start, r.end, 22.0f, static_cast<float>(t));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ramp.At(static_cast<float>(t))),
                std::bit_cast<std::uint32_t>(expected))
          << r.start << " -> " << r.end << " at " << t;
    }
  }
}

}  // namespace
}  // namespace QuorvaneModules
