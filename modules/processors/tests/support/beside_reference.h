#pragma once
// Running an output effect beside a reference that computes it one sample at
// a time: the run goes in phases of a steady wet level with noise or silence
// at the input, and each phase tells how the effect's outputs compare.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace effect_test {

struct Phase {
  float seconds;
  float wet;  // the wet knob's value
  bool noise;
};

struct PhaseOutcome {
  std::uint64_t bitDifferences = 0;
  float largestDifference = 0.0f;
  float loudest = 0.0f;  // the effect's largest output magnitude

  void Compare(float expected, float given) {
    if (std::bit_cast<std::uint32_t>(expected) != std::bit_cast<std::uint32_t>(given))
      ++bitDifferences;
    largestDifference = std::max(largestDifference, std::fabs(expected - given));
    loudest = std::max(loudest, std::fabs(given));
  }
};

// Input for a phase: noise from -1 to 1 on the left and half of it inverted
// on the right, or silence (+0 on the left, -0 on the right).
class PhaseInput {
 public:
  void Fill(bool noise, float* left, float* right, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
      state_ = state_ * 1664525u + 1013904223u;
      left[i] = noise ? static_cast<float>(state_ >> 8) * (2.0f / 16777216.0f) - 1.0f : 0.0f;
      right[i] = noise ? -0.5f * left[i] : -0.0f;
    }
  }

 private:
  std::uint32_t state_ = 99;
};

}  // namespace effect_test
