// A one-pole mean-square level follower.
#pragma once

struct LevelFollower {
  float sampleRate = 0.0f;
  float seconds = 0.0f;      // time constant
  float coefficient = 0.0f;  // 2 pi / (seconds x sample rate)
  float coefficientMinus1 = 0.0f;
  float state = 0.0f;  // mean square

  // Stores rate and time constant, computes the coefficients (2 pi in single
  // precision) and clears the state. Callers pass positive values.
  void Init(float rate, float timeConstantSeconds);
};
