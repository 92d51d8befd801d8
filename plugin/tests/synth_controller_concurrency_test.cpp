// The synth controller under its real threads: one thread renders slices,
// one sets parameters, saves and restores states and suspends and resumes,
// and the idle thread runs the script. No state is lost and the engine is
// never changed while a slice is inside it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "plugin/script/synth_controller.h"
#include "plugin/tests/support/fake_dsp.h"

namespace {

// restoreState only parks the text in pending and sets slot 134; the load itself happens in
// safe(). Until then saveState prefers pending, so a save made right after a restore gives back
// the new text.
const char* const kScript = R"(
  current = 'none'
  function callbacks.saveState() return pending or current end
  function callbacks.restoreState(s) pending = s; synth.setDSPAtomicSlot(134, 1) end
  function callbacks.safe()
    if pending then
      local p = pending
      pending = nil
      local _, answer = synth.specialRequestReturningString(2400, p)
      if answer == 1 then current = p end
    end
  end
  function callbacks.idle() lastNotes = synth.getDSPAtomicSlot(146) end
)";

TEST(SynthControllerConcurrency, SlicesParametersStatesAndIdleThread) {
  ControllerRig rig(kScript);
  rig.controller.Resume(44100.0f);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    uint32_t n = 0;
    while (!stop.load()) {
      std::vector<MidiEvent> midi;
      // Key 60 goes on at slices 0, 8, 16 and off at frame 3 of slices 4, 12, 20.
      if (n % 8 == 0) midi.push_back({0, 0x90, 60, 100, 0, 0.0f});
      if (n % 8 == 4) midi.push_back({3, 0x80, 60, 0, 0, 0.0f});
      rig.Slice(64, midi);
      ++n;
      std::this_thread::yield();
    }
  });

  const int kStates = 100;
  for (int i = 1; i <= kStates; ++i) {
    rig.parameters.values[i % 2].store(static_cast<float>(i) / kStates);
    RunNumber(rig.controller, "synth.setParameter(3, " + std::to_string(i) + ")");
    const std::string state = "state " + std::to_string(i);
    rig.controller.RestoreState(state.data(), state.size());
    if (i % 10 == 0) {
      // The null call asks for the size only. The load may come between the two calls, but the
      // text is the same from pending as from current, so the size still fits.
      const uint64_t size = rig.controller.SaveState(nullptr, 0);
      std::string saved(size, '\0');
      EXPECT_EQ(rig.controller.SaveState(saved.data(), size), size);
      EXPECT_EQ(saved, state);
    }
    if (i == kStates / 2) {
      rig.controller.Suspend();
      rig.controller.Resume(48000.0f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string last = "state " + std::to_string(kStates);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A newer restore may replace a pending one before it loads, so only the last state is sure to
  // arrive.
  while (rig.dsp.LoadedState() != last && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(true);
  // Joined before the checks, so that no slice is still running when they read the engine.
  audio.join();
  EXPECT_EQ(rig.dsp.LoadedState(), last);
  EXPECT_EQ(RunString(rig.controller, "return current"), last);
  EXPECT_EQ(rig.dsp.Overlaps(), 0);
  // The script counts parameters from 1, so its 3 is index 2 here.
  EXPECT_FLOAT_EQ(rig.dsp.GetParameter(2), static_cast<float>(kStates));
  // The audio thread may have stopped before picking up the last value, hence one more slice. At i
  // = 100 the loop wrote 100 / 100 = 1.0 to index 100 % 2 = 0.
  rig.Slice(16);
  EXPECT_FLOAT_EQ(rig.dsp.GetParameter(kStates % 2), 1.0f);
}

}  // namespace
