/*
 * Feeds a level follower short known blocks and checks its smoothed mean square, its block peak
 * and the coefficients that Init derives. Init has to come before Process, since it sets the
 * coefficients and zeroes the state that Process carries from one block to the next. The last test
 * checks the transport defaults and sets the process-wide standalone flag, which stays set.
 */
#include "plugin/services/level_follower.h"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "plugin/services/standalone_flag.h"
#include "plugin/services/transport_info.h"

namespace {

TEST(LevelFollower, InitSetsCoefficientsAndClearsTheState) {
  LevelFollower follower;
  follower.state = 0.7f;
  follower.Init(44100.0f, 0.01f);
  EXPECT_EQ(follower.sampleRate, 44100.0f);
  EXPECT_EQ(follower.seconds, 0.01f);
  // 2 pi / 441: a one-pole low-pass at 100 Hz.
  EXPECT_NEAR(follower.coefficient, 2.0 * std::numbers::pi / 441.0, 1e-8);
  EXPECT_EQ(follower.coefficientMinus1, follower.coefficient - 1.0f);
  EXPECT_EQ(follower.state, 0.0f);

  // 4 s at 48000 Hz is 192000 samples, so the coefficient is about 3.27e-5 and coefficientMinus1
  // lies just above -1.
  follower.Init(48000.0f, 4.0f);
  EXPECT_NEAR(follower.coefficient, 2.0 * std::numbers::pi / 192000.0, 1e-11);
  EXPECT_LT(follower.coefficientMinus1, 0.0f);
}

TEST(LevelFollower, ProcessFollowsTheMeanSquareAndReportsTheBlockPeak) {
  LevelFollower follower;
  follower.Init(44100.0f, 0.01f);
  const float block[] = {0.1f, -0.8f, 0.5f};
  LevelFollower::Reading reading = follower.Process(block, 3);
  EXPECT_EQ(reading.peak, 0.8f);
  EXPECT_GT(reading.meanSquare, 0.0f);
  EXPECT_EQ(reading.meanSquare, follower.state);

  // An empty block leaves the state alone and reports a peak of 0, not the 0.8 of the block
  // before.
  const float state = follower.state;
  reading = follower.Process(block, 0);
  EXPECT_EQ(reading.meanSquare, state);
  EXPECT_EQ(reading.peak, 0.0f);

  // A steady input settles at its square.
  std::vector<float> steady(44100, 0.5f);
  reading = follower.Process(steady.data(), steady.size());
  EXPECT_NEAR(reading.meanSquare, 0.25f, 1e-4f);
  EXPECT_EQ(reading.peak, 0.5f);
}

TEST(HostRecords, TransportDefaultsAndTheStandaloneFlag) {
  const TransportInfo transport;
  EXPECT_FALSE(transport.playing);
  EXPECT_EQ(transport.position, 0.0);
  EXPECT_EQ(transport.tempo, 120.0);

  EXPECT_FALSE(IsStandalone.load());
  IsRunningInOwnStandalone = true;  // one flag under both names
  EXPECT_TRUE(IsStandalone.load());
}

}  // namespace
