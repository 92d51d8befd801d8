#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin/script/midi_map_controller.h"
#include "plugin/tests/support/lua_test_state.h"

namespace {

// A script re-adds, removes and compacts a pitch-bend link while another
// thread applies pitch-bend events, as the audio thread does. Every value
// applied must be one that the old or the new table holds (1 or 2): never a
// value of a table that is still being filled, nor of freed memory.
TEST(MidiMapScriptConcurrency, ReAddingWhileTheMapIsAppliedYieldsOnlyTableValues) {
  LuaTestState lua;
  MidiMap map;
  PushMidiMapUserdata(lua.L, &map);
  lua_setglobal(lua.L, "map");
  ASSERT_EQ(lua.Run(R"(
    ones, twos = {}, {}
    for i = 1, 128 do ones[i] = 1; twos[i] = 2 end
    map:Add('Pitch Bend', nil, 1, ones))"),
            "");

  std::atomic<bool> done{false};
  std::atomic<int> applied{0};
  int strange = 0;
  std::thread audio([&] {
    std::uint8_t data2 = 0;
    while (!done.load()) {
      map.Apply(
          0xE3, 0, data2++ & 0x7F, 4, [](std::uint64_t) { return -1.0f; },
          [&](std::uint64_t, float value) {
            ++applied;
            if (value != 1.0f && value != 2.0f) ++strange;
          });
    }
  });

  // Edit only while the audio thread is applying, however the threads are
  // scheduled.
  while (applied.load() == 0) std::this_thread::yield();
  const std::string error = lua.Run(R"(
    for round = 1, 4000 do
      map:Add('Pitch Bend', nil, 1, round % 2 == 0 and ones or twos)
      pcall(map.Add, map, 'Pitch Bend', nil, 1, {0, 0, 'broken'})
      if round % 50 == 0 then
        map:Remove('Pitch Bend', nil, 1)
        map:Compact()
        map:Add('Pitch Bend', nil, 1, ones)
      end
    end)");
  done.store(true);
  audio.join();

  EXPECT_EQ(error, "");
  EXPECT_EQ(strange, 0);
  EXPECT_GT(applied, 0);
}

}  // namespace
