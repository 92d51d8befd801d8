/*
 * Checks the level meter's published range in millivolts, its mode flag and its LEDs, all on one
 * thread. Process widens the minimum and maximum from block to block, Read returns them, and
 * RequestReset only marks a new range for the following Process to start. Inputs stay fed while
 * in.value changes between blocks.
 */
#include "modules/processors/level_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "modules/tests/support/utility_inputs.h"

namespace {

using QuorvaneModules::LevelImp;
using QuorvaneModules::LevelReading;
using utility_test::BlockConstant;
using utility_test::SourceBuffer;

constexpr float kRate = 44100.0f;
constexpr std::uint64_t kBlock = 22;

TEST(Level, RoundsToMillivoltsHalvesUpwardsWithinAThousandVolts) {
  struct Case {
    float volts;
    std::int32_t millivolts;
  };
  // 1500 V and infinity end at 1000000 and -1e30 V at -1000000, which keeps huge inputs within
  // int32. -0.0012 V is -1.2 mV and becomes -1.
  for (const Case& c :
       {Case{1.25f, 1250}, Case{-1.25f, -1250}, Case{-0.0012f, -1}, Case{2.5f, 2500},
        Case{0.0004f, 0}, Case{1500.0f, 1000000}, Case{-1e30f, -1000000},
        Case{std::numeric_limits<float>::infinity(), 1000000}}) {
    EXPECT_EQ(LevelImp::ToMillivolts(c.volts), c.millivolts) << c.volts;
  }
}

TEST(Level, UnconnectedInputMeasuresZero) {
  LevelImp level(kRate);
  level.Process(kBlock);
  EXPECT_EQ(level.Read(), (LevelReading{0, 0, false}));
}

TEST(Level, MeasuresEverySampleOfABuffer) {
  LevelImp level(kRate);
  SourceBuffer in;
  std::vector<float> samples(kBlock);
  for (std::uint64_t i = 0; i < kBlock; ++i) samples[i] = i % 2 == 0 ? 1.0f : -1.0f;
  // The spike replaces one of the -1 samples; the other odd ones still give the minimum of -1000.
  samples[7] = 1500.0f;
  in.Set(samples);
  in.Feed(level.inSignal);
  level.Process(kBlock);
  EXPECT_EQ(level.Read(), (LevelReading{-1000, 1000000, false}));
}

TEST(Level, ResetStartsANewRangeAtTheNextBlock) {
  LevelImp level(kRate);
  BlockConstant in{-3.0f};
  in.Feed(level.inSignal);
  level.Process(kBlock);
  in.value = 2.0f;
  level.Process(kBlock);
  EXPECT_EQ(level.Read(), (LevelReading{-3000, 2000, false}));

  // Asked for, but no block yet: the previous range is read again.
  level.RequestReset();
  EXPECT_EQ(level.Read(), (LevelReading{-3000, 2000, false}));

  in.value = 0.5f;
  // 0.5 V replaces both ends of the old range; the 0.25 V block after it only lowers the minimum.
  level.Process(kBlock);
  EXPECT_EQ(level.Read(), (LevelReading{500, 500, false}));
  in.value = 0.25f;
  level.Process(kBlock);
  EXPECT_EQ(level.Read(), (LevelReading{250, 500, false}));
}

TEST(Level, NotANumberIsNotMeasured) {
  LevelImp level(kRate);
  BlockConstant in{1.0f};
  in.Feed(level.inSignal);
  level.Process(kBlock);
  // A NaN block must leave both ends at the 1000 of the block before.
  in.value = std::numeric_limits<float>::quiet_NaN();
  level.Process(kBlock);
  EXPECT_EQ(level.Read(), (LevelReading{1000, 1000, false}));
}

TEST(Level, UnipolarModeAndItsLeds) {
  LevelImp level(kRate);
  level.Process(kBlock);
  EXPECT_EQ(level.outBipolarLed.value, 10.0f);
  EXPECT_EQ(level.outUnipolarLed.value, 0.0f);

  level.inMode.value = 10.0f;
  level.Process(kBlock);
  EXPECT_TRUE(level.Read().unipolar);
  EXPECT_EQ(level.outUnipolarLed.value, 10.0f);
  // "Bipolar" decays by 0.996 per block and snaps to 0 at the 2873rd block.
  int blocks = 1;
  // The count starts at 1 for the decaying block already run; the 5000 limit ends the loop if the
  // LED never reaches 0.
  while (level.outBipolarLed.value != 0.0f && blocks < 5000) {
    level.Process(kBlock);
    ++blocks;
  }
  EXPECT_EQ(blocks, 2873);

  level.inMode.value = 1.99f;
  level.Process(kBlock);
  EXPECT_FALSE(level.Read().unipolar);
}

TEST(Level, ModuleResetKeepsTheRange) {
  LevelImp level(kRate);
  BlockConstant in{4.0f};
  in.Feed(level.inSignal);
  level.inMode.value = 10.0f;
  level.Process(kBlock);
  in.value = 0.0f;
  // Unlike RequestReset, Reset leaves the range alone: the 0 V block joins the earlier 4 V, giving
  // 0 to 4000.
  level.Reset();
  level.Process(kBlock);
  EXPECT_EQ(level.Read(), (LevelReading{0, 4000, true}));
}

}  // namespace
