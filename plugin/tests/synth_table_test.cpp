// The script table synth, driven from Lua against a recording engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plugin/script/synth_controller.h"
#include "plugin/tests/support/fake_dsp.h"

namespace {

// Script indices start at 1 and the engine's at 0, so getParameter(4) reads engine parameter 3.
// Index 0 is answered like index 1, and an index past the count of 4 gives nil rather than an
// error.
TEST(SynthTable, ParameterIndexRules) {
  ControllerRig rig("");
  EXPECT_EQ(RunNumber(rig.controller, "return synth.parameterCount"), 4);
  EXPECT_EQ(
      RunString(rig.controller, "return tostring(synth.getParameter(0) == synth.getParameter(1))"),
      "true");
  EXPECT_FLOAT_EQ(static_cast<float>(RunNumber(rig.controller, "return synth.getParameter(1)")),
                  0.1f);
  EXPECT_FLOAT_EQ(static_cast<float>(RunNumber(rig.controller, "return synth.getParameter(4)")),
                  0.4f);
  EXPECT_EQ(RunString(rig.controller, "return tostring(synth.getParameter(5))"), "nil");
  // The index is the last argument.
  EXPECT_FLOAT_EQ(static_cast<float>(RunNumber(rig.controller, "return synth.getParameter(9, 2)")),
                  0.2f);
  EXPECT_EQ(RunString(rig.controller, "local ok, e = pcall(synth.getParameter); return e"),
            "bad argument #1 to '?' (number expected, got no value)");
  // Out of range: nothing reaches the engine.
  const int calls = rig.dsp.SetParameterCalls();
  RunNumber(rig.controller, "synth.setParameter(5, 1)");
  // The count is compared with the one taken just before the call, so engine calls made earlier in
  // the test don't matter.
  EXPECT_EQ(rig.dsp.SetParameterCalls(), calls);
}

TEST(SynthTable, SetParameterWhileSuspendedReachesTheEngineAtOnce) {
  ControllerRig rig("");
  // The rig has not been resumed, so both values must arrive without a single Slice.
  RunNumber(rig.controller, "synth.setParameter(1, 0.9); synth.setParameter(3, 0.7)");
  EXPECT_FLOAT_EQ(rig.dsp.GetParameter(0), 0.9f);
  EXPECT_FLOAT_EQ(rig.dsp.GetParameter(2), 0.7f);
  // The shared parameter values must follow as well, not just the engine's own copy.
  EXPECT_FLOAT_EQ(rig.parameters.values[0].load(), 0.9f);
}

TEST(SynthTable, SetParameterWhileActiveWaitsForTheNextSliceUnlessImmediateInSafe) {
  ControllerRig rig(R"(
    function callbacks.safe()
      synth.setParameter(1, 0.9, immediate)
      testlog('in safe')
    end
  )");
  rig.controller.Resume(44100.0f);
  rig.Slice(32);
  RunNumber(rig.controller, "synth.setParameter(2, 0.6)");
  // The engine still holds its starting value here; the 0.6 is delivered by the Slice that
  // follows.
  EXPECT_FLOAT_EQ(rig.dsp.GetParameter(1), 0.2f);
  rig.Slice(32);
  EXPECT_FLOAT_EQ(rig.dsp.GetParameter(1), 0.6f);

  // callbacks.safe reads the global immediate when it is called, so one script serves both rounds.
  for (const bool immediate : {false, true}) {
    RunNumber(rig.controller, std::string("immediate = ") + (immediate ? "true" : "false") +
                                  "; synth.setParameter(1, 0.1)");
    // This slice delivers the 0.1 before the log is cleared. Otherwise that call would also log
    // "SetParameter 0" and be mistaken for the one made in safe.
    rig.Slice(32);
    rig.dsp.ClearLog();
    RunNumber(rig.controller, "synth.setDSPAtomicSlot(134, 1)");
    rig.Slice(32);
    const auto done = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> log;
    // The result is polled for because it need not be in the log when Slice returns. The 60 second
    // limit only keeps a failure from hanging the test.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      log = rig.dsp.LogCopy();
    } while (std::find(log.begin(), log.end(), "SetParameter 0") == log.end() &&
             std::chrono::steady_clock::now() < done);
    const auto set = std::find(log.begin(), log.end(), "SetParameter 0");
    const auto safe = std::find(log.begin(), log.end(), "in safe");
    ASSERT_NE(set, log.end());
    ASSERT_NE(safe, log.end());
    // Log order tells the two modes apart: with immediate the set is logged before 'in safe',
    // without it after.
    EXPECT_EQ(set < safe, immediate) << "immediate " << immediate;
    // The next round starts only once the state word is back at 0, so the two rounds cannot
    // overlap.
    while (rig.controller.StateWord() != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(SynthTable, AtomicSlotArguments) {
  ControllerRig rig("");
  // None of these four calls may change slot 135: the first has three arguments, the second has no
  // value, and the last two name other slots.
  RunNumber(rig.controller,
            "synth.setDSPAtomicSlot(135, 7, 1); synth.setDSPAtomicSlot(135); "
            "synth.setDSPAtomicSlot(151, 3); synth.setDSPAtomicSlot(-1, 3)");
  EXPECT_EQ(rig.controller.GetSlot(135), 0.0f);
  RunNumber(rig.controller, "synth.setDSPAtomicSlot(135, 2.5)");
  EXPECT_EQ(rig.controller.GetSlot(135), 2.5f);
  EXPECT_EQ(RunNumber(rig.controller, "return synth.getDSPAtomicSlot(135)"), 2.5);
  // A second argument changes the answer: the 2.5 stored in slot 135 is not returned.
  EXPECT_EQ(RunNumber(rig.controller, "return synth.getDSPAtomicSlot(135, 1)"), 0);
  EXPECT_EQ(RunNumber(rig.controller, "return synth.getDSPAtomicSlot(0)"), -1);
}

TEST(SynthTable, OutputFloats) {
  // With no output floats the valid range is empty, which the message shows as "between 1 and 0".
  ControllerRig none("", 0);
  EXPECT_EQ(
      RunString(none.controller, "local ok, e = pcall(synth.getSynthOutputFloat, 0); return e"),
      "Bad synth state index: 0, should be between 1 and 0");

  ControllerRig rig("", 2);
  EXPECT_EQ(
      RunString(rig.controller, "local ok, e = pcall(synth.getSynthOutputFloat, 3); return e"),
      "Bad synth state index: 3, should be between 1 and 2");
  EXPECT_EQ(RunString(rig.controller, "return tostring(synth.outputFloatsChanged())"), "false");
  rig.dsp.outputFloatValue.store(0.25f);
  // The stored value becomes visible to the script only after a slice has run.
  rig.Slice(16);
  EXPECT_EQ(RunString(rig.controller, "return tostring(synth.outputFloatsChanged())"), "true");
  EXPECT_EQ(RunNumber(rig.controller, "return synth.getSynthOutputFloat(1)"), 0.25);
  // Neither asking for the changed state nor reading a single float clears it. Only the
  // getAllOutputFloats call below does, which is why the last check expects false.
  EXPECT_EQ(RunString(rig.controller, "return tostring(synth.outputFloatsChanged())"), "true");
  EXPECT_EQ(
      RunString(rig.controller,
                "local t = synth.getAllOutputFloats(); return #t .. ' ' .. t[1] .. ' ' .. t[2]"),
      "2 0.25 0.25");
  EXPECT_EQ(RunString(rig.controller, "return tostring(synth.outputFloatsChanged())"), "false");
}

TEST(SynthTable, InjectMidiTimingAndGrouping) {
  ControllerRig rig("");
  // Arguments come in groups of four: status, two data bytes and a time in seconds. The incomplete
  // second group of the 0x91 call is left out, so the 0x81 never plays.
  RunNumber(rig.controller,
            "local now = synth.timestamp(); "
            "assert(synth.injectMIDI(0x90, 60, 100, now, 0x80, 60, 0, now + 0.5)); "
            "assert(synth.injectMIDI(0x91, 61, 1, now, 0x81, 61, 0))");  // 7 arguments: one group
  // 60 slices of 512 are 30720 frames, enough to pass the note-off due half a second in, at frame
  // 22050.
  for (int i = 0; i < 60; ++i) rig.Slice(512);
  std::vector<FakeDsp::ReceivedEvent> events = rig.dsp.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event.status, 0x90);
  EXPECT_EQ(events[0].position, 0u);
  EXPECT_EQ(events[1].event.status, 0x91);
  EXPECT_EQ(events[1].position, 0u);
  EXPECT_EQ(events[2].event.status, 0x80);
  // Positions run on across slices. Time spent between taking the timestamp and the first slice
  // moves the note-off earlier, so up to 4410 frames (0.1 s at 44100 Hz) are allowed for it.
  EXPECT_LE(events[2].position, 22050u);
  EXPECT_GT(events[2].position, 22050u - 4410u);

  RunNumber(rig.controller, "synth.injectMIDISpecial(5, 300, 0.25, 0)");
  rig.Slice(64);
  events = rig.dsp.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].event.status, 0xF0);
  EXPECT_EQ(events[3].event.data1, 5);
  // The second data value keeps its low byte only: 300 becomes 44.
  EXPECT_EQ(events[3].event.data2, 300 % 256);
  EXPECT_EQ(events[3].event.value, 0.25f);

  EXPECT_EQ(RunString(rig.controller,
                      "local ok, e = pcall(synth.injectMIDI, 0x90, 60, 1, 'x'); "
                      "return tostring(ok) .. ' ' .. e"),
            "false bad argument #4 to '?' (number expected, got string)");
}

TEST(SynthTable, SkipDropsEverythingBeforeAndPlaysAllNotesOff) {
  ControllerRig rig("");
  // All calls are made in one script run, so no slice can play the first note before the skip is
  // queued.
  RunNumber(rig.controller,
            "local now = synth.timestamp(); synth.injectMIDI(0x90, 60, 100, now, 0x90, 62, 100, "
            "now + 5); "
            "synth.skipInjectedMIDI(); synth.injectMIDI(0x90, 64, 100, now)");
  rig.Slice(64);
  for (int i = 0; i < 5; ++i) rig.Slice(512);
  const std::vector<FakeDsp::ReceivedEvent> events = rig.dsp.Events();
  // Notes 60 and 62 are gone. Controller 123 (All Notes Off) stands in their place, and note 64,
  // queued after the skip, still plays.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.status, 0xB0);
  EXPECT_EQ(events[0].event.data1, 123);
  EXPECT_EQ(events[0].position, 0u);
  EXPECT_EQ(events[1].event.data1, 64);
}

// The queue is never lapped: a batch that does not fit is refused whole and
// counted, and every accepted entry is played once, in order.
TEST(SynthTable, FullQueueRefusesAndCountsDrops) {
  ControllerRig rig("");
  // The loop runs 16384 times with four events each, which fills the queue with exactly 65536
  // entries. Each event carries its number in its data bytes: i = 300 is sent as 44 and 2, so a
  // lost or reordered entry shows up below.
  EXPECT_EQ(RunString(rig.controller, R"(
    local n = 0
    for i = 0, 65535, 4 do
      local ok = synth.injectMIDI(0xB0, i % 128, math.floor(i / 128) % 128, 0,
        0xB0, (i + 1) % 128, math.floor((i + 1) / 128) % 128, 0,
        0xB0, (i + 2) % 128, math.floor((i + 2) / 128) % 128, 0,
        0xB0, (i + 3) % 128, math.floor((i + 3) / 128) % 128, 0)
      if ok then n = n + 4 end
    end
    local refused = synth.injectMIDI(0x90, 1, 1, 0, 0x90, 2, 1, 0)
    local skip = synth.skipInjectedMIDI()
    return n .. ' ' .. tostring(refused) .. ' ' .. tostring(skip))"),
            "65536 false false");
  // The refused batch counts both of its events and the refused skip counts as one, which makes 3.
  EXPECT_EQ(rig.controller.DroppedInjectedMidi(), 3u);
  // Every entry has time 0, so all of them are due in this one slice.
  rig.Slice(64);
  const std::vector<FakeDsp::ReceivedEvent> events = rig.dsp.Events();
  ASSERT_EQ(events.size(), 65536u);
  for (uint32_t i = 0; i < events.size(); ++i) {
    ASSERT_EQ(events[i].event.data1, i % 128) << i;
    ASSERT_EQ(events[i].event.data2, (i / 128) % 128) << i;
  }
  // Drained: there is room again.
  EXPECT_EQ(RunString(rig.controller, "return tostring(synth.injectMIDI(0x90, 1, 1, 0))"), "true");
}

TEST(SynthTable, SmallFunctions) {
  ControllerRig rig("");
  EXPECT_EQ(RunNumber(rig.controller, "return synth.getSamplingRate()"), 44100);
  EXPECT_GT(RunNumber(rig.controller, "local a = synth.timestamp(); return a"), 0);
  EXPECT_EQ(RunString(rig.controller,
                      "local L, lock = synth.getLuaState(); return type(L) .. type(lock)"),
            "userdatauserdata");
  RunNumber(rig.controller, "synth.enableMIDILinks()");
  EXPECT_EQ(RunString(rig.controller, "return tostring(synth.midiMapController:IsEnabled())"),
            "true");
  // A link from CC 7 to parameter 3 (a script parameter) through the map.
  RunNumber(rig.controller,
            "local t = {} for i = 1, 128 do t[i] = (i - 1) / 127 end "
            "synth.midiMapController:Add(7, nil, 3, t)");
  rig.controller.Resume(44100.0f);
  // Value 127 picks the table's last entry, 127 / 127 = 1.0. The rig is active by now, so the
  // change needs the second slice to reach the engine.
  rig.Slice(32, {MidiEvent{0, 0xB0, 7, 127, 0, 0.0f}});
  rig.Slice(32);
  EXPECT_FLOAT_EQ(rig.dsp.GetParameter(2), 1.0f);
  // The slot packs the controller number in the low byte and its value in the next, plus a fixed
  // high bit: 7 + 32512 + 1048576 = 1081095.
  EXPECT_EQ(rig.controller.GetSlot(kSlotControllerEvent), 7 + 127 * 256 + 0x100000);
}

}  // namespace
