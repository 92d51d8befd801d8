#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/module.h"
#include "modules/sources/onscreen_keyboard.h"
#include "modules/tests/support/module_harness.h"

namespace {

// The panel sets the octave and presses keys and octave buttons on the GUI
// thread while the audio thread runs blocks.
TEST(KeyboardConcurrency, PanelWritesWhileBlocksRun) {
  module_test::ModuleHarness harness;
  auto& keyboard = harness.Add<QuorvaneModules::OnScreenSmallKeyboard>();
  float* octaveUp = keyboard.GetCVInputValue("inOctaveUp");
  float* key = keyboard.GetCVInputValue("inNoteSwitch7");
  std::atomic<bool> done{false};

  std::thread audio([&] {
    while (!done.load()) harness.RunBlock();
  });
  for (int i = 0; i < 20000; ++i) {
    keyboard.GetImp().SetOctave(i % 7 - 3);
    Quorvane::StoreSharedValue(octaveUp, (i & 1) != 0 ? 2.0f : 0.0f);
    Quorvane::StoreSharedValue(key, (i & 2) != 0 ? 2.0f : 0.0f);
  }
  done.store(true);
  audio.join();

  const int octave = keyboard.GetImp().GetOctave();
  EXPECT_GE(octave, -4);
  EXPECT_LE(octave, 4);
}

}  // namespace
