#include "modules/sources/onscreen_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/tests/support/module_harness.h"

namespace {

using module_test::Event;
using module_test::EventsOf;
using QuorvaneModules::OnScreenSmallKeyboard;

Event NoteOn(int note) {
  return {0x90, note, 64};
}
Event NoteOff(int note) {
  return {0x90, note, 0};
}

// The keyboard in a running graph, driven as its panel drives it: key and
// octave button values written as user values.
class KeyboardTest : public ::testing::Test {
 protected:
  KeyboardTest() : keyboard(harness.Add<OnScreenSmallKeyboard>()) {}

  void SetKey(int key, bool held) {
    Quorvane::StoreSharedValue(keyboard.GetCVInputValue("inNoteSwitch" + std::to_string(key)),
                               held ? 2.0f : 0.0f);
  }
  // Runs one block and answers the events that a reader of "outMidi" takes.
  std::vector<Event> Block() {
    harness.RunBlock();
    return EventsOf(keyboard.GetImp().outMidi);
  }
  // One press and release of an octave button, a block each.
  void Click(const char* button) {
    Quorvane::StoreSharedValue(keyboard.GetCVInputValue(button), 2.0f);
    Block();
    Quorvane::StoreSharedValue(keyboard.GetCVInputValue(button), 0.0f);
    Block();
  }
  int LitLed() {
    int lit = 0;
    for (int led = 1; led <= 7; ++led) {
      if (*keyboard.GetLedOutputValue("outOctaveLed" + std::to_string(led)) == 10.0f) {
        EXPECT_EQ(lit, 0) << "two LEDs lit";
        lit = led;
      }
    }
    return lit;
  }

  module_test::ModuleHarness harness;
  OnScreenSmallKeyboard& keyboard;
};

TEST_F(KeyboardTest, KeyOnePlaysNote48AtOctaveZero) {
  EXPECT_TRUE(Block().empty());
  SetKey(1, true);
  EXPECT_EQ(Block(), std::vector<Event>{NoteOn(48)});
  EXPECT_TRUE(Block().empty());
  SetKey(1, false);
  EXPECT_EQ(Block(), std::vector<Event>{NoteOff(48)});
  SetKey(24, true);
  EXPECT_EQ(Block(), std::vector<Event>{NoteOn(71)});
}

TEST_F(KeyboardTest, ReleaseTurnsOffTheNoteOfTheOctaveOfThePress) {
  SetKey(1, true);
  EXPECT_EQ(Block(), std::vector<Event>{NoteOn(48)});
  Click("inOctaveUp");
  SetKey(1, false);
  EXPECT_EQ(Block(), std::vector<Event>{NoteOff(48)});
  // Pressed again at the new octave: note 60, and 48 is not touched again.
  SetKey(1, true);
  EXPECT_EQ(Block(), std::vector<Event>{NoteOn(60)});
}

TEST_F(KeyboardTest, OctaveButtonsStopAtTheLimitsAndLightTheirLed) {
  const int expectedUp[] = {5, 6, 7, 7, 7};  // octaves +1 .. +4, then still +4
  for (int click = 0; click < 5; ++click) {
    Click("inOctaveUp");
    EXPECT_EQ(LitLed(), expectedUp[click]) << click;
  }
  EXPECT_EQ(keyboard.GetImp().GetOctave(), 4);
  SetKey(1, true);
  EXPECT_EQ(Block(), std::vector<Event>{NoteOn(96)});
  SetKey(1, false);
  Block();

  for (int click = 0; click < 9; ++click) Click("inOctaveDown");
  EXPECT_EQ(keyboard.GetImp().GetOctave(), -4);
  EXPECT_EQ(LitLed(), 1);
  SetKey(1, true);
  EXPECT_EQ(Block(), std::vector<Event>{NoteOn(0)});
}

TEST_F(KeyboardTest, OctaveSetByThePanelIsUsedByTheNextPress) {
  // The third octave LED stands for octave -1.
  keyboard.GetImp().SetOctave(-1);
  SetKey(13, true);
  EXPECT_EQ(Block(), std::vector<Event>{NoteOn(48)});
  EXPECT_EQ(LitLed(), 3);
  // Out-of-range octaves are kept within -4..4.
  for (const int octave : {1000000, -1000000}) {
    keyboard.GetImp().SetOctave(octave);
    EXPECT_EQ(keyboard.GetImp().GetOctave(), octave > 0 ? 4 : -4);
  }
}

TEST_F(KeyboardTest, APressAndReleaseWithinOneBlockIsNotSeen) {
  SetKey(5, true);
  SetKey(5, false);
  EXPECT_TRUE(Block().empty());
}

TEST_F(KeyboardTest, ResetTurnsNotesOffAndHeldKeysOnAgain) {
  SetKey(1, true);
  SetKey(3, true);
  Block();
  keyboard.GetImp().Reset();
  EXPECT_EQ(Block(), (std::vector<Event>{NoteOff(48), NoteOff(50), NoteOn(48), NoteOn(50)}));
  EXPECT_TRUE(Block().empty());
}

}  // namespace
