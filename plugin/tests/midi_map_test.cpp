#include "plugin/midi_map.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

std::array<float, 128> Ramp(float scale) {
  std::array<float, 128> values{};
  for (int k = 0; k < 128; ++k) values[k] = scale * static_cast<float>(k);
  return values;
}

std::array<float, 128> Constant(float value) {
  std::array<float, 128> values{};
  values.fill(value);
  return values;
}

// Parameters as the controller keeps them; Apply writes what links yield.
struct Parameters {
  std::vector<float> values = std::vector<float>(8, -1.0f);
  int sets = 0;

  void Apply(const MidiMap& map, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    map.Apply(
        status, data1, data2, values.size(), [&](std::uint64_t i) { return values[i]; },
        [&](std::uint64_t i, float v) {
          values[i] = v;
          ++sets;
        });
  }
};

TEST(MidiMap, ControlIdsOfEvents) {
  EXPECT_EQ(MidiLink::ControlIdOf(0xB3, 7), 7);
  EXPECT_EQ(MidiLink::ControlIdOf(0xD0, 5), MidiLink::kChannelPressure);
  EXPECT_EQ(MidiLink::ControlIdOf(0xEF, 0), MidiLink::kPitchBend);
  EXPECT_EQ(MidiLink::ControlIdOf(0x90, 60), -1);
  EXPECT_EQ(MidiLink::ControlIdOf(0xC0, 1), -1);
}

TEST(MidiMap, LinksChooseTheirValueByControlKindAndChannel) {
  MidiMap map;
  ASSERT_TRUE(map.Add(7, 1, 1, Ramp(1.0f)));                            // CC 7, channel 2
  ASSERT_TRUE(map.Add(MidiLink::kChannelPressure, 16, 2, Ramp(2.0f)));  // any channel
  ASSERT_TRUE(map.Add(MidiLink::kPitchBend, 16, 3, {}));                // replaced below
  ASSERT_TRUE(map.Add(MidiLink::kPitchBend, 16, 3, Constant(0.0f)));
  std::array<float, 128> halves{};
  for (int k = 64; k < 128; ++k) halves[k] = 1.0f;
  ASSERT_TRUE(map.Add(MidiLink::kPitchBend, 16, 3, halves));
  EXPECT_EQ(map.LinkCount(), 3);

  struct Case {
    std::uint8_t status, data1, data2;
    int parameter;  // 1-based parameter that must change, 0 for none
    float value;
  };
  const Case cases[] = {
      {0xB1, 7, 100, 1, 100.0f},  // the link's channel
      {0xB0, 7, 100, 0, 0.0f},    // another channel
      {0xB1, 8, 100, 0, 0.0f},    // another controller
      {0xD5, 40, 0, 2, 80.0f},    // channel pressure, any channel: data1 is the index
      {0xE9, 0, 64, 3, 1.0f},     // pitch bend: data2 is the index
      {0xE0, 127, 63, 3, 0.0f},  {0x90, 7, 100, 0, 0.0f},  // notes are no controllers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.status) << " " << int(c.data1));
    Parameters p;
    p.Apply(map, c.status, c.data1, c.data2);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(p.values[i], i + 1 == c.parameter ? c.value : -1.0f) << "parameter " << i + 1;
    }
  }
}

TEST(MidiMap, OnlyChangedValuesAreSet) {
  MidiMap map;
  map.Add(1, 16, 1, Constant(0.5f));
  Parameters p;
  p.Apply(map, 0xB0, 1, 3);
  p.Apply(map, 0xB0, 1, 9);
  EXPECT_EQ(p.values[0], 0.5f);
  EXPECT_EQ(p.sets, 1);
}

TEST(MidiMap, ParametersOutsideTheEnginesRangeAreSkipped) {
  MidiMap map;
  map.Add(1, 16, 0, Constant(0.5f));
  map.Add(1, 16, 9, Constant(0.5f));  // 8 parameters
  Parameters p;
  p.Apply(map, 0xB0, 1, 3);
  EXPECT_EQ(p.sets, 0);
}

TEST(MidiMap, ADisabledMapAppliesNothing) {
  MidiMap map;
  map.Add(1, 16, 1, Constant(0.5f));
  map.SetEnabled(false);
  EXPECT_FALSE(map.IsEnabled());
  Parameters p;
  p.Apply(map, 0xB0, 1, 3);
  EXPECT_EQ(p.sets, 0);
  map.SetEnabled(true);
  p.Apply(map, 0xB0, 1, 3);
  EXPECT_EQ(p.sets, 1);
}

TEST(MidiMap, RemoveMarksOneLinkAndAddRevivesIt) {
  MidiMap map;
  map.Add(1, 16, 1, Constant(0.5f));
  map.Add(1, 16, 2, Constant(0.5f));
  map.Remove(1, 16, 1);
  map.Remove(1, 16, 1);  // nothing more to mark
  Parameters p;
  p.Apply(map, 0xB0, 1, 3);
  EXPECT_EQ(p.values[0], -1.0f);  // removed, though not yet compacted
  EXPECT_EQ(p.values[1], 0.5f);

  map.Add(1, 16, 1, Constant(0.25f));
  EXPECT_EQ(map.LinkCount(), 2);
  p.Apply(map, 0xB0, 1, 3);
  EXPECT_EQ(p.values[0], 0.25f);
}

TEST(MidiMap, RemoveByParameterAndRemoveAllMarkEveryBucket) {
  MidiMap map;
  map.Add(1, 16, 1, Constant(0.5f));
  map.Add(MidiLink::kPitchBend, 3, 1, Constant(0.5f));
  map.Add(2, 16, 2, Constant(0.5f));
  map.RemoveByParameter(1);
  map.Compact();
  EXPECT_EQ(map.LinkCount(), 1);
  map.RemoveAll();
  map.Compact();
  EXPECT_EQ(map.LinkCount(), 0);
  EXPECT_EQ(map.RetiredCount(), 0);
}

TEST(MidiMap, CompactKeepsTheLinksThatAreNotRemoved) {
  MidiMap map;
  for (int p = 1; p <= 6; ++p) map.Add(1, 16, p, Constant(static_cast<float>(p)));
  map.Remove(1, 16, 1);
  map.Remove(1, 16, 3);
  map.Remove(1, 16, 6);
  map.Compact();
  EXPECT_EQ(map.LinkCount(), 3);
  Parameters p;
  p.Apply(map, 0xB0, 1, 0);
  EXPECT_EQ(p.values, (std::vector<float>{-1, 2, -1, 4, 5, -1, -1, -1}));
}

// Compact and Add called while a walk is in progress (here from inside it)
// must not free what the walk may still read; the memory goes once no walk
// runs. Under AddressSanitizer an early free shows as a use after free.
TEST(MidiMap, NothingIsFreedWhileAWalkRuns) {
  MidiMap map;
  for (int p = 1; p <= 4; ++p) map.Add(1, 16, p, Constant(static_cast<float>(p)));
  Parameters p;
  bool edited = false;
  map.Apply(
      0xB0, 1, 0, 8, [&](std::uint64_t i) { return p.values[i]; },
      [&](std::uint64_t i, float v) {
        p.values[i] = v;
        if (edited) return;
        edited = true;
        map.Add(1, 16, 2, Constant(20.0f));  // replaces a table the walk reaches later
        map.Remove(1, 16, 3);                // the link the walk reaches next
        map.Compact();
        EXPECT_EQ(map.LinkCount(), 3);
        EXPECT_EQ(map.RetiredCount(), 2);  // one link, one table
      });
  // Links are walked newest first: 4, then the unlinked 3, 2 with its new
  // table, and 1.
  EXPECT_EQ(p.values, (std::vector<float>{1, 20, -1, 4, -1, -1, -1, -1}));
  EXPECT_EQ(map.RetiredCount(), 2);
  map.ReleaseRetired();
  EXPECT_EQ(map.RetiredCount(), 0);
}

}  // namespace
