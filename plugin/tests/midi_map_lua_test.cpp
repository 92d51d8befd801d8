/*
 * Drives a MidiMap through the methods a Lua script calls and checks the outcome from C++. A test
 * runs a chunk that edits the map, then applies raw MIDI events and looks at a small array of
 * parameters, or at the map's link counts. The script holds only a userdata that refers to the
 * fixture's map, so both sides see the same links. Replacing the nothrow operator new lets one
 * test make the map's allocations fail on demand.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "plugin/script/midi_map_controller.h"
#include "plugin/tests/support/lua_test_state.h"

// While set, allocations that may fail (the map's) fail.
static bool failNothrowAllocations = false;

// This replaces the operator for the whole program. With the flag clear it forwards to the
// ordinary operator new and turns its exception into nullptr, as a noexcept function must not let
// it escape.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failNothrowAllocations) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

// Members are destroyed in reverse order, so the map is gone before the Lua state closes. That
// works because the userdata's metatable has no __gc, which the last test checks.
struct MidiMapScript : testing::Test {
  LuaTestState lua;
  MidiMap map;
  // No value list in these tests contains -1, so a parameter still at -1 was not touched.
  std::vector<float> parameters = std::vector<float>(8, -1.0f);

  MidiMapScript() {
    PushMidiMapUserdata(lua.L, &map);
    lua_setglobal(lua.L, "map");
  }

  // A failed ASSERT leaves only this function; the calling test records the failure and goes on.
  void Run(const std::string& chunk) { ASSERT_EQ(lua.Run(chunk), "") << chunk; }

  // Applies one event as the synth controller does; returns parameter p
  // (1-based) afterwards.
  float Apply(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int p) {
    // The map's callbacks count parameters from 0, while scripts and p count from 1: parameter 3
    // is parameters[2].
    map.Apply(
        status, data1, data2, parameters.size(), [&](std::uint64_t i) { return parameters[i]; },
        [&](std::uint64_t i, float v) { parameters[i] = v; });
    return parameters[p - 1];
  }
};

TEST_F(MidiMapScript, EveryArgumentErrorHasItsText) {
  const std::string cc =
      "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.";
  const std::string channel =
      "Expected a MIDI channel between 1 and 16, or nil for the default channel";
  const std::string list = "Expected list of 1 to 128 values";
  struct Case {
    const char* chunk;
    std::string error;
  };
  // Numbers just outside a range stand next to wrong types. 128 is refused as a number although it
  // is the id of 'Channel Pressure', so that control can only be added by name. A nil inside a
  // list is reported at its index; it does not cut the list short.
  const Case cases[] = {
      {"map:Add(200, nil, 3, {1})", cc},
      {"map:Add(-1, nil, 3, {1})", cc},
      {"map:Add(128, nil, 3, {1})", cc},
      {"map:Add('Modulation', nil, 3, {1})", "invalid option 'Modulation'"},
      {"map:Add({}, nil, 3, {1})", "string expected, got table"},
      {"map:Add(1, 0, 3, {1})", channel},
      {"map:Add(1, 17, 3, {1})", channel},
      {"map:Add(1)", "bad argument #2 to 'Add' (value expected)"},
      {"map:Add(1, nil, 'three', {1})", "number expected, got string"},
      {"map:Add(1, nil, 3, {})", list},
      {"map:Add(1, nil, 3, 5)", list},
      {"local t = {} for i = 1, 129 do t[i] = 0 end map:Add(1, nil, 3, t)", list},
      {"map:Add(1, nil, 3, {1, 'x'})", "Expected number at index 2 of value list"},
      {"map:Add(1, nil, 3, {1, 2, 3, nil, 5})", "Expected number at index 4 of value list"},
      {"map.Add({}, 1, nil, 3, {1})", "__ZYQ_LUA_MIDI_MAP_TYPE__ expected, got table"},
      {"map.IsEnabled(5)", "__ZYQ_LUA_MIDI_MAP_TYPE__ expected, got number"},
      {"map:Remove(1, 20, 3)", channel},
      {"map:Remove(300, nil, 3)", cc},
      {"map:RemoveByParameter()", "number expected, got no value"},
      {"map:CheckControlId(200)", cc},
      {"map:CheckControlId('Aftertouch')", "invalid option 'Aftertouch'"},
      {"map:ControlIdFromString('Volume')", "invalid option 'Volume'"},
  };
  for (const Case& c : cases) {
    const std::string error = lua.Run(c.chunk);
    // The expected text is searched for within the message, which may carry more, such as the
    // position in the chunk.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << "\n  gave: " << error;
  }
  EXPECT_EQ(map.LinkCount(), 0);
}

TEST_F(MidiMapScript, ControlNamesAndTheEnabledFlag) {
  EXPECT_EQ(lua.Eval("return map:CheckControlId('Pitch Bend')"), "Pitch Bend");
  // The fraction is cut off before the range is checked: 127.5 becomes 127 and is accepted.
  EXPECT_EQ(lua.Eval("return map:CheckControlId(128.0 - 0.5)"), "127");
  EXPECT_EQ(lua.Eval("return map:CheckControlId('Channel Pressure')"), "Channel Pressure");
  EXPECT_EQ(lua.Eval("return map:CheckControlId(7)"), "7");
  EXPECT_EQ(lua.Eval("return map:ControlIdFromString('Channel Pressure')"), "128");
  EXPECT_EQ(lua.Eval("return map:ControlIdFromString('Pitch Bend')"), "129");
  EXPECT_EQ(lua.Eval("return map:IsEnabled()"), "true");
  Run("map:SetEnabled(false)");
  EXPECT_EQ(lua.Eval("return map:IsEnabled()"), "false");
  // The flag follows Lua's idea of truth: 1 counts as true, and a missing argument, like nil, as
  // false.
  Run("map:SetEnabled(1)");
  EXPECT_EQ(lua.Eval("return map:IsEnabled()"), "true");
  Run("map:SetEnabled()");
  EXPECT_FALSE(map.IsEnabled());
}

TEST_F(MidiMapScript, APitchBendLinkOnTheDefaultChannelMovesItsParameter) {
  // Two values split the data range in half: 0 to 63 give 0, and 64 to 127 give 1.
  Run("map:Add('Pitch Bend', nil, 3, {0, 1})");
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    const std::uint8_t status = 0xE0 | channel;
    EXPECT_EQ(Apply(status, 0, 64, 3), 1.0f);
    EXPECT_EQ(Apply(status, 127, 63, 3), 0.0f);  // the low byte does not count
    EXPECT_EQ(Apply(status, 0, 127, 3), 1.0f);
    EXPECT_EQ(Apply(status, 0, 0, 3), 0.0f);
  }
  EXPECT_EQ(parameters[0], -1.0f);
}

TEST_F(MidiMapScript, AChannelLinkTakesOnlyItsChannel) {
  Run("map:Add(7, 2, 1, {0, 1}) map:Add(7, nil, 2, {0, 1})");
  EXPECT_EQ(Apply(0xB0, 7, 100, 1), -1.0f);  // channel 1
  EXPECT_EQ(parameters[1], 1.0f);            // the default-channel link took it
  EXPECT_EQ(Apply(0xB1, 7, 100, 1), 1.0f);   // channel 2
  // Parameter 1 is already 1, and a wrong match in this event or the next would set it to 0, since
  // data values 0 and 7 both fall in the lower half.
  EXPECT_EQ(Apply(0xB1, 8, 0, 1), 1.0f);     // another controller
  EXPECT_EQ(Apply(0xD1, 7, 0, 1), 1.0f);     // channel pressure is another control
}

// A list of n numbers is stretched over the 128 data values.
TEST_F(MidiMapScript, TheValueListIsStretchedOverTheDataValues) {
  // Data value d takes entry d * 3 / 128, rounded down and counted from 0. 42 gives 126 / 128,
  // entry 0, so 10; 43 gives 129 / 128, entry 1, so 20; 86 gives 258 / 128, entry 2, so 30.
  Run("map:Add(1, nil, 1, {10, 20, 30})");
  Run("local t = {} for i = 1, 128 do t[i] = i - 1 end map:Add(2, nil, 2, t)");
  Run("map:Add('Channel Pressure', 16, 3, {5})");
  struct Case {
    std::uint8_t status, data1, data2;
    int parameter;
    float value;
  };
  // The rows share one parameter array, so their order matters. The last event is on channel 1,
  // where the link for channel 16 does not apply, and the 5 it expects was left by the row before.
  const Case cases[] = {
      {0xB0, 1, 0, 1, 10},    {0xB0, 1, 42, 1, 10},  {0xB0, 1, 43, 1, 20}, {0xB0, 1, 85, 1, 20},
      {0xB0, 1, 86, 1, 30},   {0xB0, 1, 127, 1, 30}, {0xB0, 2, 0, 2, 0},   {0xB0, 2, 77, 2, 77},
      {0xB0, 2, 127, 2, 127}, {0xDF, 0, 0, 3, 5},    {0xD0, 127, 0, 3, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Apply(c.status, c.data1, c.data2, c.parameter), c.value)
        << "data " << int(c.data1) << " " << int(c.data2);
  }
}

TEST_F(MidiMapScript, AddAgainReplacesTheValuesOfTheSameLink) {
  Run("map:Add(1, nil, 1, {0.25})");
  // Control, channel and parameter together identify a link, so this Add swaps the values and the
  // count stays 1.
  Run("map:Add(1, nil, 1, {0.5})");
  EXPECT_EQ(map.LinkCount(), 1);
  EXPECT_EQ(Apply(0xB0, 1, 9, 1), 0.5f);
  Run("map:Add(1, 1, 1, {0.75})");  // another channel: another link
  EXPECT_EQ(map.LinkCount(), 2);
}

// A failing Add leaves every link as it was: no zeros, no half tables, no
// revival, no new link.
TEST_F(MidiMapScript, AFailingAddLeavesTheOldLinkUntouched) {
  Run("map:Add(1, nil, 1, {0.25, 0.5})");
  // The list fails only at its second entry, after a valid first one, so a table filled in place
  // would already hold 0.75.
  EXPECT_NE(lua.Run("map:Add(1, nil, 1, {0.75, 'x'})"), "");
  EXPECT_EQ(Apply(0xB0, 1, 0, 1), 0.25f);
  EXPECT_EQ(Apply(0xB0, 1, 127, 1), 0.5f);

  Run("map:Remove(1, nil, 1)");
  EXPECT_NE(lua.Run("map:Add(1, nil, 1, {})"), "");
  EXPECT_NE(lua.Run("map:Add(1, nil, 1, {1, false})"), "");
  // The parameter still has 0.5 from the event above. A revived link would have set it to 0.25
  // with its old table, or to 1 with the new one.
  EXPECT_EQ(Apply(0xB0, 1, 0, 1), 0.5f);  // still removed
  EXPECT_NE(lua.Run("map:Add(2, nil, 1, {1, false})"), "");
  // The removed link still counts, as nothing has compacted the map, and the failed Add for
  // controller 2 created none.
  EXPECT_EQ(map.LinkCount(), 1);
}

TEST_F(MidiMapScript, OutOfMemoryIsAScriptErrorAndChangesNothing) {
  Run("map:Add(1, nil, 1, {0.25})");
  // Only the two Add calls run with the flag set; their messages are checked after it is cleared.
  // The first has to replace a table, the second to create a link.
  failNothrowAllocations = true;
  const std::string replacing = lua.Run("map:Add(1, nil, 1, {0.5})");
  const std::string creating = lua.Run("map:Add(2, nil, 1, {0.5})");
  failNothrowAllocations = false;
  EXPECT_NE(replacing.find("Internal error while creating new MIDI link"), std::string::npos);
  EXPECT_NE(creating.find("Internal error while creating new MIDI link"), std::string::npos);
  EXPECT_EQ(map.LinkCount(), 1);
  EXPECT_EQ(Apply(0xB0, 1, 0, 1), 0.25f);
}

TEST_F(MidiMapScript, RemoveMarksOneLinkUntilAddRevivesIt) {
  Run("map:Add(1, nil, 1, {1}) map:Add(1, nil, 2, {2}) map:Add(1, 3, 1, {3})");
  Run("map:Remove(1, nil, 1)");
  // Status 0xB2 is channel 3, so its own link and the default-channel links all match. Parameter 1
  // gets 3 from the former, as its default-channel link is marked removed.
  Apply(0xB2, 1, 0, 1);
  EXPECT_EQ(parameters[0], 3.0f);  // channel 3's link stays
  EXPECT_EQ(parameters[1], 2.0f);
  // Reset, so that the next event shows which links still write.
  parameters.assign(8, -1.0f);
  Apply(0xB0, 1, 0, 1);
  EXPECT_EQ(parameters[0], -1.0f);  // removed before any Compact
  Run("map:Remove(1, nil, 1)");     // nothing left to mark
  EXPECT_EQ(map.LinkCount(), 3);
  Run("map:Add(1, nil, 1, {4})");
  EXPECT_EQ(Apply(0xB0, 1, 0, 1), 4.0f);
}

TEST_F(MidiMapScript, RemoveByParameterRemoveAllAndCompact) {
  Run("map:Add(1, nil, 1, {1}) map:Add('Pitch Bend', 5, 1, {1}) map:Add(2, nil, 2, {2})");
  Run("map:RemoveByParameter(1)");
  // Marking does not shrink the count; only Compact unlinks the two marked links.
  EXPECT_EQ(map.LinkCount(), 3);
  EXPECT_EQ(Apply(0xE4, 0, 0, 1), -1.0f);
  Run("map:Compact()");
  EXPECT_EQ(map.LinkCount(), 1);
  EXPECT_EQ(Apply(0xB0, 2, 0, 2), 2.0f);
  Run("map:RemoveAll() map:Compact()");
  EXPECT_EQ(map.LinkCount(), 0);
  // No Apply is running, so Compact can free what it unlinks and nothing waits for a later
  // release.
  EXPECT_EQ(map.RetiredCount(), 0);
}

TEST_F(MidiMapScript, ADisabledMapAppliesNothing) {
  Run("map:Add(1, nil, 1, {1}) map:SetEnabled(false)");
  EXPECT_EQ(Apply(0xB0, 1, 0, 1), -1.0f);
  // The link survived the disabled time, so no new Add is needed.
  Run("map:SetEnabled(true)");
  EXPECT_EQ(Apply(0xB0, 1, 0, 1), 1.0f);
}

TEST_F(MidiMapScript, EveryUserdataOfTheMapSharesOneMetatableAndOwnsNothing) {
  PushMidiMapUserdata(lua.L, &map);
  lua_setglobal(lua.L, "again");
  EXPECT_EQ(lua.Eval("return getmetatable(map) == getmetatable(again)"), "true");
  EXPECT_EQ(lua.Eval("return getmetatable(map).__gc == nil"), "true");
  // The link is added through one userdata, then both are collected. The count read from C++ shows
  // that neither took the map or its links along.
  Run("again:Add(1, nil, 1, {1}) again = nil map = nil collectgarbage()");
  EXPECT_EQ(map.LinkCount(), 1);
}

}  // namespace
