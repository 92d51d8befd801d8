// The panel clears the delay lines from the GUI thread while the audio
// thread runs blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "modules/processors/output_delay.h"

namespace {

TEST(OutputDelayConcurrencyTest, ClearRequestsWhileBlocksRun) {
  nd4::StandardDelayImp delay(8000.0f);
  delay.SpecialRequest("MelodicSequencer.SetMaxDelay", 0.5, nullptr);  // small lines: quick clears
  delay.inWet.value = 10.0f;
  delay.inDelay.value = -5.0f;
  std::vector<float> input(22, 1.0f);
  delay.inAudioLeft.data = input.data();

  std::atomic<bool> done{false};
  std::thread gui([&] {
    while (!done.load(std::memory_order_relaxed)) {
      delay.RequestClear();
      std::this_thread::yield();
    }
  });
  for (int block = 0; block < 20000; ++block) delay.Process(22);
  done.store(true, std::memory_order_relaxed);
  gui.join();

  // The last request, if any is pending, is honoured by the next block.
  delay.RequestClear();
  delay.inAudioLeft.data = nullptr;
  delay.inFeedback.value = 0.0f;
  delay.Process(22);
  for (int i = 0; i < 22; ++i) EXPECT_EQ(delay.outAudioLeft.samples[i], 0.0f) << i;
}

}  // namespace
