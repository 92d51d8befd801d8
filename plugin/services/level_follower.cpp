/*
 * Smooths the squared signal and finds each block's peak; Init must run before Process, whose
 * state carries over between blocks.
 */
#include "plugin/services/level_follower.h"

void LevelFollower::Init(float rate, float timeConstantSeconds) {
  sampleRate = rate;
  seconds = timeConstantSeconds;
  coefficient = 6.2831855f / (timeConstantSeconds * rate);
  coefficientMinus1 = coefficient - 1.0f;
  state = 0.0f;
}

LevelFollower::Reading LevelFollower::Process(const float* samples, std::uint64_t count) {
  float largestSquare = 0.0f;
  float peak = 0.0f;
  for (std::uint64_t i = 0; i < count; ++i) {
    const float x = samples[i];
    const float square = x * x;
    // With c = 0.25 and state 0, two samples of 1 give 0.25, then 0.4375.
    state = coefficient * square + 1e-23f - coefficientMinus1 * state;
    if (square > largestSquare) {
      largestSquare = square;
      peak = x < 0.0f ? -x : x;
    }
  }
  return {state, peak};
}
