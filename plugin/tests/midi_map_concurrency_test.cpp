#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "plugin/midi_map.h"

namespace {

std::array<float, 128> Constant(float value) {
  std::array<float, 128> values{};
  values.fill(value);
  return values;
}

// The script side re-adds, removes and compacts links while the audio side
// applies pitch-bend events to the same bucket. Every value the audio side
// sees must come from a table that was published whole (1 or 2); a half-built
// or freed table would show as 0 or garbage (or as a report of a sanitizer).
TEST(MidiMapConcurrency, AppliedValuesAlwaysComeFromWholeTables) {
  MidiMap map;
  map.Add(MidiLink::kPitchBend, 16, 1, Constant(1.0f));
  std::atomic<bool> done{false};
  std::atomic<int> applied{0};
  int strange = 0;

  std::thread audio([&] {
    std::uint8_t data2 = 0;
    while (!done.load()) {
      map.Apply(
          0xE0, 0, data2++ & 0x7F, 2, [](std::uint64_t) { return -1.0f; },
          [&](std::uint64_t index, float value) {
            ++applied;
            if (index > 1 || (value != 1.0f && value != 2.0f)) ++strange;
          });
    }
  });

  // Edit only while the audio thread is applying, however the threads are
  // scheduled.
  while (applied.load() == 0) std::this_thread::yield();
  for (int round = 0; round < 20000; ++round) {
    map.Add(MidiLink::kPitchBend, 16, 1, Constant(round % 2 == 0 ? 2.0f : 1.0f));
    map.Add(MidiLink::kPitchBend, round % 16, 2, Constant(1.0f));
    if (round % 7 == 0) map.RemoveByParameter(2);
    if (round % 13 == 0) {
      map.Remove(MidiLink::kPitchBend, 16, 1);
      map.Add(MidiLink::kPitchBend, 16, 1, Constant(2.0f));
    }
    if (round % 5 == 0) map.Compact();
  }
  done.store(true);
  audio.join();

  EXPECT_EQ(strange, 0);
  EXPECT_GT(applied, 0);
  map.ReleaseRetired();
  EXPECT_EQ(map.RetiredCount(), 0);
}

}  // namespace
