// The level meter's panel reads and resets the published range on its own
// thread while the audio thread measures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "modules/processors/level_meter.h"
#include "modules/tests/support/utility_inputs.h"

namespace {

using QuorvaneModules::LevelImp;
using QuorvaneModules::LevelReading;

TEST(LevelConcurrency, PanelReadsAndResetsWhileTheAudioThreadMeasures) {
  LevelImp level(44100.0f);
  utility_test::BlockConstant in{0.0f};
  in.Feed(level.inSignal);
  std::atomic<bool> done{false};
  std::atomic<bool> readerRunning{false};

  // Values between -2 V and 3 V, and the mode switching now and then. The
  // audio thread starts measuring once the panel side reads, so the two
  // always overlap however the threads are scheduled.
  std::thread audio([&] {
    while (!readerRunning.load()) std::this_thread::yield();
    for (int block = 0; block < 200000; ++block) {
      in.value = static_cast<float>(block % 6) - 2.0f;
      level.inMode.value = (block / 1000) % 2 == 0 ? 0.0f : 10.0f;
      level.Process(22);
    }
    done.store(true);
  });

  std::int64_t readings = 0;
  readerRunning.store(true);
  while (!done.load()) {
    const LevelReading reading = level.Read();
    ASSERT_GE(reading.minimum, -2000);
    ASSERT_LE(reading.maximum, 3000);
    level.RequestReset();
    ++readings;
  }
  audio.join();
  EXPECT_GT(readings, 0);

  // A reset asked for after the last block takes effect at the next one.
  level.RequestReset();
  in.value = 1.0f;
  level.Process(22);
  EXPECT_EQ(level.Read(), (LevelReading{1000, 1000, true}));
}

}  // namespace
