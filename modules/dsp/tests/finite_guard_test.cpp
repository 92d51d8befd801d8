#include "modules/dsp/finite_guard.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace QuorvaneModules {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every count from 0 to 20 (the vector loop, its last overlapping vector and
// the scalar path for fewer than four), a bad value at every position, with
// finite extremes around it: each bad sample is found, and only bad ones.
TEST(FiniteGuard, FindsEachNonFiniteSampleWhateverItsPlace) {
  const float finite[] = {0.0f,
                          -0.0f,
                          std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(),
                          1.0f};
  const float bad[] = {kInf, -kInf, kNaN, -kNaN};
  for (std::uint64_t count = 0; count <= 20; ++count) {
    std::vector<float> samples(count + 1);
    for (std::uint64_t i = 0; i <= count; ++i) samples[i] = finite[i % 6];
    // The sample just past the end is never looked at.
    samples[count] = kNaN;
    EXPECT_TRUE(AllFinite(samples.data(), count)) << count;
    for (std::uint64_t at = 0; at < count; ++at) {
      for (const float value : bad) {
        std::vector<float> dirty = samples;
        dirty[at] = value;
        EXPECT_FALSE(AllFinite(dirty.data(), count)) << count << " " << at;

        float scratch[20];
        const float* clean = FiniteOrZeroed(dirty.data(), count, scratch);
        ASSERT_EQ(clean, scratch);
        for (std::uint64_t i = 0; i < count; ++i) {
          const float expected = i == at ? 0.0f : samples[i];
          EXPECT_EQ(std::bit_cast<std::uint32_t>(clean[i]), std::bit_cast<std::uint32_t>(expected))
              << count << " " << at << " " << i;
        }

        EXPECT_TRUE(ZeroNonFinite(dirty.data(), count));
        for (std::uint64_t i = 0; i < count; ++i)
          EXPECT_EQ(std::bit_cast<std::uint32_t>(dirty[i]), std::bit_cast<std::uint32_t>(clean[i]));
      }
    }
    float scratch[20];
    EXPECT_EQ(FiniteOrZeroed(samples.data(), count, scratch), samples.data());
    EXPECT_FALSE(ZeroNonFinite(samples.data(), count));
  }
}

}  // namespace
}  // namespace QuorvaneModules
