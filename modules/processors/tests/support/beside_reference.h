#pragma once
// Running an output effect beside a reference that computes it one sample at
// a time: the run goes in phases of a steady wet level with noise or silence
// at the input, and each phase tells how the effect's outputs compare.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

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

// Runs the phases in blocks of the given size at the rate: effect(left,
// right, wet, outLeft, outRight) runs the effect on a block at the wet knob's
// value and copies its outputs, reference(left, right, previousWet, wet,
// outLeft, outRight) works the block out one sample at a time (its wet level
// moving from the previous block's value to this block's). afterPhase(index)
// runs after each phase.
using BlockRun = std::function<void(float*, float*, float, float*, float*)>;
using ReferenceRun = std::function<void(const float*, const float*, float, float, float*, float*)>;
inline std::vector<PhaseOutcome> RunPhases(
    std::span<const Phase> phases, float rate, std::uint64_t block, const BlockRun& effect,
    const ReferenceRun& reference,
    const std::function<void(std::size_t)>& afterPhase = [](std::size_t) {}) {
  PhaseInput input;
  float previousWet = phases.empty() ? 0.0f : phases[0].wet;
  std::vector<PhaseOutcome> outcomes;
  std::vector<float> left(block), right(block), outL(block), outR(block), expectedL(block),
      expectedR(block);
  for (const Phase& phase : phases) {
    PhaseOutcome outcome;
    const auto blocks = static_cast<std::uint64_t>(phase.seconds * rate) / block;
    for (std::uint64_t b = 0; b < blocks; ++b) {
      input.Fill(phase.noise, left.data(), right.data(), block);
      effect(left.data(), right.data(), phase.wet, outL.data(), outR.data());
      reference(left.data(), right.data(), previousWet, phase.wet, expectedL.data(),
                expectedR.data());
      previousWet = phase.wet;
      for (std::uint64_t i = 0; i < block; ++i) {
        outcome.Compare(expectedL[i], outL[i]);
        outcome.Compare(expectedR[i], outR[i]);
      }
    }
    outcomes.push_back(outcome);
    afterPhase(outcomes.size() - 1);
  }
  return outcomes;
}

}  // namespace effect_test
