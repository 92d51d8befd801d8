#pragma once
// Running an output effect beside a reference that computes it one sample at
// a time: the run goes in phases of a steady wet level with noise or silence
// at the input, and each phase tells how the effect's outputs compare.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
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

// What both output effects are held to. A dry effect keeps taking in what it
// is fed: raised after a short silence, its wet level plays what came before,
// bit for bit.
inline constexpr Phase kShortSilence[] = {
    {0.2f, 0.0f, true}, {0.5f, 0.0f, false}, {0.5f, 10.0f, false}};
inline void ExpectTheEarlierTailBitForBit(const std::vector<PhaseOutcome>& outcomes) {
  for (const PhaseOutcome& outcome : outcomes) EXPECT_EQ(outcome.bitDifferences, 0u);
  EXPECT_GT(outcomes[2].loudest, 1e-3f) << "the tail is heard";
}

// Once a long silence leaves nothing audible in the lines, dry blocks are
// left out (phase 2): the dry signal stays the reference's, up to the sign of
// a zero, and what the wet level then plays differs from the reference's by
// an inaudible amount, alone (phase 3) and over a new tail (phases 4, 5).
inline constexpr Phase kLongSilence[] = {
    {0.2f, 0.0f, true},   {5.0f, 0.0f, false}, {1.0f, 0.0f, false},
    {0.5f, 10.0f, false}, {0.3f, 10.0f, true}, {1.0f, 10.0f, false},
};
inline void ExpectNothingAudibleDiffersAfterTheLongSilence(
    const std::vector<PhaseOutcome>& outcomes) {
  EXPECT_EQ(outcomes[0].bitDifferences, 0u);
  EXPECT_EQ(outcomes[1].largestDifference, 0.0f);
  EXPECT_EQ(outcomes[2].largestDifference, 0.0f);
  EXPECT_LE(outcomes[3].loudest, 1e-9f);
  EXPECT_LE(outcomes[3].largestDifference, 1e-9f);
  for (const std::size_t phase : {4, 5}) {
    EXPECT_GT(outcomes[phase].loudest, 1e-3f) << phase;
    EXPECT_LE(outcomes[phase].largestDifference, 1e-6f) << phase;
  }
}

}  // namespace effect_test
