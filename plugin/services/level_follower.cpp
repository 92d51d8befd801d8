#include "plugin/services/level_follower.h"

void LevelFollower::Init(float rate, float timeConstantSeconds) {
  sampleRate = rate;
  seconds = timeConstantSeconds;
  coefficient = 6.2831855f / (timeConstantSeconds * rate);
  coefficientMinus1 = coefficient - 1.0f;
  state = 0.0f;
}
