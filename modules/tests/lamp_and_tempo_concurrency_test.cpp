// The editor's timer reads the modules' lamps and the clock's tempo display
// on its own thread while the audio thread runs blocks that write them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/module.h"
#include "engine/tests/support/graph_harness.h"
#include "modules/module_types.h"

namespace {

using Quorvane::LoadSharedValue;
using Quorvane::Module;

TEST(LampAndTempoConcurrency, TheEditorReadsWhileBlocksRun) {
  Quorvane::RegisterAllModuleTypes();
  test_support::GraphHarness harness;
  // Lamps the modules update in every block, linked by name as the
  // panels link them.
  const struct {
    const char* type;
    std::vector<std::string> lamps;
  } modules[] = {
      {"Clock", {"outClockLed", "outPlayLed", "outResetLed", "outInternalSyncLed"}},
      {"GateSequencer8", {"outStepRunLed1", "outLongGateLed"}},
      {"VCA", {"outModeUnipolarLed"}},
      {"MultiLogic", {"outAndLed", "outANotLed"}},
      {"LFO", {"outSineLed", "outStartOfCycleLed"}},
  };
  std::vector<const float*> lamps;
  Module* clock = nullptr;
  for (const auto& m : modules) {
    Module* module = harness.Create(m.type);
    ASSERT_NE(module, nullptr) << m.type;
    for (const std::string& lamp : m.lamps) {
      lamps.push_back(module->GetLedOutputValue(lamp));
      ASSERT_NE(lamps.back(), nullptr) << m.type << " " << lamp;
    }
    if (clock == nullptr) clock = module;
  }
  const float* clockLamp = clock->GetLedOutputValue("outClockLed");
  const float* shownTempo = clock->GetCVOutputValue("outTempoWithoutMod");
  const float* tempo = clock->GetCVOutputValue("outTempo");
  float* tempoKnob = clock->GetCVInputValue("inTempo");
  ASSERT_TRUE(clockLamp != nullptr && shownTempo != nullptr && tempo != nullptr);
  ASSERT_TRUE(tempoKnob != nullptr);
  // Running at 480 BPM, so the clock lamp blinks.
  Quorvane::StoreSharedValue(clock->GetCVInputValue("inPlay"), 10.0f);
  Quorvane::StoreSharedValue(tempoKnob, 3.0f);

  std::atomic<bool> readerRunning{false};
  std::atomic<bool> done{false};
  std::atomic<bool> clockLampSeen{false};
  std::thread audio([&] {
    while (!readerRunning.load()) std::this_thread::yield();
    harness.RunBlocks(4000);
    // On a busy machine the reader may not have run while the lamp was lit:
    // the blocks go on until it has seen the lamp lit (for at most a minute).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!clockLampSeen.load() && std::chrono::steady_clock::now() < end) harness.RunBlocks(100);
    done.store(true);
  });

  // As the lamps' and the display's timer reads them.
  readerRunning.store(true);
  bool clockLampLit = false;
  int reads = 0;
  while (!done.load()) {
    for (const float* lamp : lamps) {
      const float level = LoadSharedValue(lamp);
      ASSERT_TRUE(level >= 0.0f && level <= 10.0f) << level;
    }
    if (!clockLampLit && LoadSharedValue(clockLamp) > 0.0f) {
      clockLampLit = true;
      clockLampSeen.store(true);
    }
    const float shown = LoadSharedValue(shownTempo);
    ASSERT_TRUE(shown == 1.0f || shown == 3.0f) << shown;
    ASSERT_TRUE(std::isfinite(LoadSharedValue(tempo)));
    ++reads;
  }
  audio.join();
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(clockLampLit);
  EXPECT_EQ(LoadSharedValue(shownTempo), 3.0f);
}

}  // namespace
