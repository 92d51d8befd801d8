/*
 * Checks how MIDI events become control voltages, LED levels and reduced note streams. A test
 * writes three-byte events into a stream, runs one block and compares what the module put out for
 * that block. The last test sends host events through the input module and a graph cable; the
 * others wire their own streams straight into the module. Held keys, pedal, bend and controller
 * values last from block to block, so the order of blocks within a test matters.
 */
#include "modules/sources/midi_to_cv.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "modules/tests/support/module_harness.h"

namespace {

using module_test::Event;
using module_test::EventsOf;
using QuorvaneModules::BasicMidiMonophonicAllocator;
using QuorvaneModules::MasterMidiToCV;
using QuorvaneModules::MidiMergeImp;
using QuorvaneModules::QuorvaneMidiInput;
using Midi = std::array<int, 3>;

// Replaces the stream's contents, so the events of the previous block are not played twice and an
// empty list gives a block without MIDI.
void Fill(nd4::OutputMidi& stream, std::initializer_list<Midi> events, std::int32_t time = 0) {
  stream.Clear();
  for (const Midi& e : events) {
    stream.Append(static_cast<std::uint8_t>(e[0]), static_cast<std::uint8_t>(e[1]),
                  static_cast<std::uint8_t>(e[2]), time);
  }
}

// One twelfth of a volt per semitone with note 60 at 0 V: note 72 gives 1 V, note 48 gives -1 V.
// Several tests compare exactly, so this must round as the module's own arithmetic does.
float NoteVolts(int note) {
  return static_cast<float>(note) * 0.083333336f - 5.0f;
}

// The Mono Keyboard as created, driven block by block from a stream of our own.
class MonoKeyboardTest : public ::testing::Test {
 protected:
  // mono refers to a module made by harness, so harness must stay declared before it. feed is
  // declared last but already exists when the constructor body takes its address.
  MonoKeyboardTest() : mono(harness.Add<MasterMidiToCV>()) {
    mono.GetImp().inMidi.sourceStream = &feed;
  }
  void Block(std::initializer_list<Midi> events = {}) {
    Fill(feed, events);
    mono.GetImp().Process(22);
  }
  float Out(const std::string& port) { return *mono.GetCVOutputValue(port); }
  float Led(const std::string& port) { return *mono.GetLedOutputValue(port); }

  module_test::ModuleHarness harness;
  MasterMidiToCV& mono;
  nd4::OutputMidi feed{nullptr, {}};
};

TEST_F(MonoKeyboardTest, WithoutMidiEveryOutputKeepsItsFirstBlockValue) {
  for (int block = 0; block < 3; ++block) {
    Block();
    for (const char* port : {"outGate", "outTrig", "outRelease", "outNote", "outPitchBend",
                             "outPitch", "outCV1", "outCV2"}) {
      EXPECT_EQ(Out(port), 0.0f) << port;
    }
    EXPECT_NEAR(Out("outVelocity"), 0.0f, 1e-6f);
  }
}

TEST_F(MonoKeyboardTest, ReleasingTheSoundingKeyFallsBackToTheLowestHeldKey) {
  struct Step {
    std::vector<Midi> events;
    int note;
    float trig, gate, release;
  };
  // Trig is 10 V only in a block where a note starts, and a fallback to a held key counts as a
  // start. Release is 10 V for the one block in which the last key goes up, while the note voltage
  // stays. After 67 goes up, 60 and 64 are held and 60 wins, although 64 was pressed later.
  const std::vector<Step> steps = {
      {{{0x90, 60, 100}}, 60, 10, 10, 0},
      {{}, 60, 0, 10, 0},
      {{{0x90, 64, 100}}, 64, 10, 10, 0},
      {{{0x91, 67, 100}}, 67, 10, 10, 0},  // channels are ignored
      {{{0x80, 67, 0}}, 60, 10, 10, 0},    // lowest held key, not the previous one
      {{{0x80, 60, 0}}, 64, 10, 10, 0},
      {{{0x80, 64, 0}}, 64, 0, 0, 10},
      {{}, 64, 0, 0, 0},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    feed.Clear();
    for (const Midi& e : s.events) feed.Append(e[0], e[1], e[2], 0);
    mono.GetImp().Process(22);
    EXPECT_EQ(Out("outNote"), NoteVolts(s.note)) << "step " << i;
    EXPECT_EQ(Out("outPitch"), NoteVolts(s.note)) << "step " << i;
    EXPECT_EQ(Out("outTrig"), s.trig) << "step " << i;
    EXPECT_EQ(Out("outGate"), s.gate) << "step " << i;
    EXPECT_EQ(Out("outRelease"), s.release) << "step " << i;
  }
}

TEST_F(MonoKeyboardTest, VelocityVoltageAndItsLed) {
  struct Case {
    int velocity;
    float volts;
    float led;
  };
  // The scale spreads 10 V over the 126 steps from velocity 1 to 127, and the LED shows the
  // voltage plus 5. The key is struck again without a release, so a repeated note-on must also
  // update the velocity.
  for (const Case& c : {Case{1, -5.0f, 0.0f}, Case{64, 0.0f, 5.0f}, Case{127, 5.0f, 10.0f}}) {
    Block({{0x90, 60, c.velocity}});
    EXPECT_NEAR(Out("outVelocity"), c.volts, 1e-5f) << c.velocity;
    EXPECT_NEAR(Led("outVelocityLed"), c.led, 1e-5f) << c.velocity;
  }
  // A note-off keeps the velocity; the gate LED decays while the release LED lights.
  Block({{0x80, 60, 0}});
  EXPECT_NEAR(Led("outVelocityLed"), 10.0f, 1e-5f);  // the velocity itself is kept
  EXPECT_EQ(Led("outGateLed"), 10.0f * 0.996f);
  EXPECT_EQ(Led("outReleaseLed"), 10.0f);
}

TEST_F(MonoKeyboardTest, NoteOnWithVelocityZeroActsAsNoteOff) {
  for (const Midi& noteOff : {Midi{0x80, 60, 40}, Midi{0x90, 60, 0}}) {
    Block({{0x90, 60, 100}});
    Block({noteOff});
    EXPECT_EQ(Out("outGate"), 0.0f) << noteOff[0];
    EXPECT_EQ(Out("outRelease"), 10.0f) << noteOff[0];
    // The 100 of the key press stays: 100 x 0.07936508 - 5.0793653 is about 2.857 V. Neither the
    // release velocity 40 nor the 0 replaces it.
    EXPECT_EQ(Out("outVelocity"), 100 * 0.07936508f - 5.0793653f) << noteOff[0];
  }
}

TEST_F(MonoKeyboardTest, SustainPedalHoldsTheGateUntilItGoesUp) {
  Block({{0xB0, 64, 127}, {0x90, 60, 100}});
  Block({{0x80, 60, 0}});
  EXPECT_EQ(Out("outGate"), 10.0f);
  EXPECT_EQ(Out("outRelease"), 0.0f);
  Block({{0xB0, 64, 0}});
  EXPECT_EQ(Out("outGate"), 0.0f);
  EXPECT_EQ(Out("outRelease"), 10.0f);
}

TEST_F(MonoKeyboardTest, AllNotesOffClosesTheGateEvenWithKeysHeld) {
  for (const int controller : {123, 120}) {
    Block({{0x90, 60, 100}, {0x90, 64, 100}});
    Block({{0xB0, controller, 0}});
    EXPECT_EQ(Out("outGate"), 0.0f) << controller;
    EXPECT_EQ(Out("outRelease"), 10.0f) << controller;
    // The keys' own note-offs no longer change anything.
    Block({{0x80, 60, 0}, {0x80, 64, 0}});
    EXPECT_EQ(Out("outGate"), 0.0f) << controller;
    EXPECT_EQ(Out("outRelease"), 0.0f) << controller;
    // If the keys still counted as held, the note-off of 60 would fall back to 64 and trigger it
    // again.
    EXPECT_EQ(Out("outTrig"), 0.0f) << controller;
  }
  // With the pedal down the gate stays open until the pedal goes up.
  Block({{0xB0, 64, 127}, {0x90, 62, 100}});
  Block({{0xB0, 123, 0}});
  EXPECT_EQ(Out("outGate"), 10.0f);
  Block({{0xB0, 64, 0}});
  EXPECT_EQ(Out("outGate"), 0.0f);
  EXPECT_EQ(Out("outRelease"), 10.0f);
}

TEST_F(MonoKeyboardTest, PitchBendSpansTheBendRange) {
  Block({{0x90, 72, 100}});
  struct Case {
    int lsb, msb;
    float bend;
  };
  // Bend is a 14-bit number, msb x 128 + lsb, with 8192 in the middle. The initial range is two
  // semitones, 2/12 = 1/6 V. The upper half has only 8191 steps, yet 16383 must reach the full 1/6
  // V; dividing by 8192 would give 0.99988 of it and fail.
  for (const Case& c :
       {Case{0x00, 0x40, 0.0f}, Case{0x00, 0x00, -1.0f / 6.0f}, Case{0x7F, 0x7F, 1.0f / 6.0f}}) {
    Block({{0xE0, c.lsb, c.msb}});
    EXPECT_FLOAT_EQ(Out("outPitchBend"), c.bend) << c.msb;
    EXPECT_FLOAT_EQ(Out("outPitch"), NoteVolts(72) + c.bend) << c.msb;
  }
}

TEST_F(MonoKeyboardTest, ModWheelAndPressureDriveTheControllerOutputs) {
  // Channel pressure carries its value in the first data byte, so 64 goes there and the third byte
  // is unused. Both outputs map 0..127 to 0..10 V, which makes 64 about 5.04 V.
  Block({{0xB0, 1, 127}, {0xD0, 64, 0}});
  EXPECT_FLOAT_EQ(Out("outCV1"), 10.0f);
  EXPECT_FLOAT_EQ(Out("outCV2"), 64 * 10.0f / 127.0f);
  EXPECT_FLOAT_EQ(Led("outCV1Led"), 10.0f);
  // Other messages leave them as they are.
  Block({{0xB0, 7, 20}});
  EXPECT_FLOAT_EQ(Out("outCV1"), 10.0f);
  Block({{0xB0, 1, 0}});
  EXPECT_EQ(Out("outCV1"), 0.0f);
  EXPECT_EQ(Led("outCV1Led"), 0.0f);
}

TEST(MonophonicAllocator, EachStreamKeepsItsPriorityAndFallsBack) {
  BasicMidiMonophonicAllocator allocator(44100.0f);
  nd4::OutputMidi feed(nullptr, {});
  allocator.inMidi.sourceStream = &feed;
  struct Step {
    Midi event;
    std::vector<Event> newest, highest, lowest;
  };
  // A stream ends its old note with a velocity-zero note-on before it starts the next, so it has
  // at most one sounding note. An empty list means the stream stays with its note: pressing 64
  // over 60 moves newest and highest but leaves lowest on 60.
  const std::vector<Step> steps = {
      {{0x90, 60, 90}, {{0x90, 60, 90}}, {{0x90, 60, 90}}, {{0x90, 60, 90}}},
      {{0x90, 64, 80}, {{0x90, 60, 0}, {0x90, 64, 80}}, {{0x90, 60, 0}, {0x90, 64, 80}}, {}},
      {{0x90, 55, 70}, {{0x90, 64, 0}, {0x90, 55, 70}}, {}, {{0x90, 60, 0}, {0x90, 55, 70}}},
      // Newest and lowest fall back to the lowest held key with its velocity.
      {{0x80, 55, 0}, {{0x90, 55, 0}, {0x90, 60, 90}}, {}, {{0x90, 55, 0}, {0x90, 60, 90}}},
      // Highest falls back to the highest held key.
      {{0x80, 64, 0}, {}, {{0x90, 64, 0}, {0x90, 60, 90}}, {}},
      // Other events pass to every stream unchanged.
      {{0xE3, 1, 2}, {{0xE3, 1, 2}}, {{0xE3, 1, 2}}, {{0xE3, 1, 2}}},
      // A key pressed again while it sounds is re-struck everywhere.
      {{0x90, 60, 50},
       {{0x90, 60, 0}, {0x90, 60, 50}},
       {{0x90, 60, 0}, {0x90, 60, 50}},
       {{0x90, 60, 0}, {0x90, 60, 50}}},
      // A note number above 127 is not a note.
      {{0x90, 200, 50}, {}, {}, {}},
      {{0xB0, 123, 0}, {{0x90, 60, 0}}, {{0x90, 60, 0}}, {{0x90, 60, 0}}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    feed.Clear();
    feed.Append(s.event[0], s.event[1], s.event[2], 0);
    allocator.Process(22);
    EXPECT_EQ(EventsOf(allocator.outMidi), s.newest) << "step " << i;
    EXPECT_EQ(EventsOf(allocator.outMidiHighest), s.highest) << "step " << i;
    EXPECT_EQ(EventsOf(allocator.outMidiLowest), s.lowest) << "step " << i;
  }
}

TEST(MidiMerge, FirstInputPrecedesTheSecondAndOverflowIsDropped) {
  MidiMergeImp<2> merge(44100.0f);
  nd4::OutputMidi first(nullptr, {});
  nd4::OutputMidi second(nullptr, {});
  merge.inMidi[0].sourceStream = &first;
  merge.inMidi[1].sourceStream = &second;
  // With room for 100 events, all 70 of the first input fit and 30 of the second's 60 follow. The
  // first input's events have time 21 and still come before those with time 0, so the merge goes
  // by input and does not sort by time.
  for (int i = 0; i < 70; ++i) first.Append(0x90, static_cast<std::uint8_t>(i), 1, 21);
  for (int i = 0; i < 60; ++i) second.Append(0x80, static_cast<std::uint8_t>(i), 2, 0);

  testing::internal::CaptureStderr();
  merge.Process(22);
  const std::string messages = testing::internal::GetCapturedStderr();

  ASSERT_EQ(merge.outMidi.count, nd4::kMaxMidi);
  for (int i = 0; i < 100; ++i) {
    const nd4::MidiRecord& e = merge.outMidi.events[i];
    const bool fromFirst = i < 70;
    EXPECT_EQ(e.Status(), fromFirst ? 0x90 : 0x80) << i;
    EXPECT_EQ(e.Data1(), fromFirst ? i : i - 70) << i;
    EXPECT_EQ(e.time, fromFirst ? 21 : 0) << i;
  }
  std::string expected;
  for (int i = 0; i < 30; ++i)
    expected += "Failed to append MIDI event, you might want to increase kMaxMidi\n";
  EXPECT_EQ(messages, expected);

  // The next block starts empty.
  first.Clear();
  second.Clear();
  merge.Process(22);
  EXPECT_EQ(merge.outMidi.count, 0);
}

// Host MIDI through the MIDI input into the Mono Keyboard, and graph
// operation 12 with new global MIDI settings.
TEST(MidiPath, HostMidiReachesTheMonoKeyboardAndSettingsReassignControllers) {
  module_test::ModuleHarness harness;
  auto& input = harness.Add<QuorvaneMidiInput>();
  auto& mono = harness.Add<MasterMidiToCV>();
  EXPECT_EQ(input.GetImp().inMidi[0].sourceStream, &harness.state->hostMidi);
  harness.state->Connect(&input, "outMidi", &mono, "inMidi", 0);
  auto block = [&](std::initializer_list<Midi> events) {
    Fill(harness.state->hostMidi, events);
    harness.RunBlock();
  };
  auto out = [&](const char* port) { return *mono.GetCVOutputValue(port); };

  block({{0xB0, 1, 127}, {0x90, 48, 100}});
  EXPECT_FLOAT_EQ(out("outCV1"), 10.0f);
  EXPECT_EQ(out("outGate"), 10.0f);
  EXPECT_EQ(out("outNote"), NoteVolts(48));

  Quorvane::GlobalMidiSettings settings;
  settings.pitchBendRange = 4.0f;
  settings.mod1 = 7;
  settings.mod2 = 200;  // no source
  harness.state->SetGlobalMidiSettings(settings);
  // No MIDI arrives in this block, yet the 10 V from controller 1 must go, because outCV1 now
  // follows controller 7.
  block({});
  EXPECT_EQ(out("outCV1"), 0.0f);
  block({{0xB0, 1, 127}, {0xD0, 90, 0}, {0xE0, 0x7F, 0x7F}});
  EXPECT_EQ(out("outCV1"), 0.0f);
  EXPECT_EQ(out("outCV2"), 0.0f);
  EXPECT_FLOAT_EQ(out("outPitchBend"), 4.0f);
  block({{0xB0, 7, 127}});
  EXPECT_FLOAT_EQ(out("outCV1"), 10.0f);

  // 128 lies just past the controller numbers 0..127, so it cannot collide with one.
  settings.mod2 = 128;  // channel pressure again
  harness.state->SetGlobalMidiSettings(settings);
  block({{0xD0, 127, 0}});
  EXPECT_FLOAT_EQ(out("outCV2"), 10.0f);
}

}  // namespace
