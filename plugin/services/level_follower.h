// A one-pole mean-square level follower.
#pragma once

#include <cstdint>

struct LevelFollower {
  struct Reading {
    float meanSquare;
    float peak;  // |x| of the block's sample with the largest square
  };

  float sampleRate = 0.0f;
  float seconds = 0.0f;      // time constant
  float coefficient = 0.0f;  // 2 pi / (seconds x sample rate)
  float coefficientMinus1 = 0.0f;
  float state = 0.0f;  // mean square

  // Stores rate and time constant, computes the coefficients (2 pi in single
  // precision) and clears the state. Callers pass positive values.
  void Init(float rate, float timeConstantSeconds);

  // Runs a block through the follower: per sample
  // state := c x^2 + 1e-23 - (c - 1) state. An empty block reports the
  // state unchanged and a peak of 0.
  Reading Process(const float* samples, std::uint64_t count);
};
