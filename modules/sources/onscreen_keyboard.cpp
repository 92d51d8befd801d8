/*
 * Turns button voltages into MIDI notes in two stages. The small keyboard finds the edges of its
 * key and octave buttons and records a requested velocity per note; the base then compares the
 * requests with what is sounding and sends only the differences. The requests must be complete
 * before the base runs, so that a press is heard in the same block. The octave is the one value
 * shared with the GUI thread.
 */
#include "modules/sources/onscreen_keyboard.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/module_factory.h"
#include "modules/dsp/rising_edge.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {

namespace {

constexpr std::uint8_t kNoteOn = 0x90;

// Compares a button's value with its value in the previous block and keeps it.
struct Edge {
  bool rising;
  bool falling;
};

Edge ReadEdge(nd4::InputVar& button) {
  const float present = button.Read();
  const float previous = button.lastValue;
  // Commit overwrites lastValue, so the previous value has to be taken first or no edge would ever
  // show.
  button.Commit(present);
  return {IsRisingEdge(previous, present), IsGateHigh(previous) && present < kGateThresholdVolts};
}

}  // namespace

void OnScreenKeyboardBase::ProcessBlock(std::uint64_t /*n*/) {
  outMidi.Clear();
  if (firstBlock) {
    firstBlock = false;
    // Clearing sounding_ here makes the comparison below send a note-on again for any note still
    // requested, so a key held through a reset restarts in this same block.
    for (int note = 0; note < kNotes; ++note) {
      if (sounding_[note] == 0) continue;
      sounding_[note] = 0;
      outMidi.Append(kNoteOn, static_cast<std::uint8_t>(note), 0, 0);
    }
  }
  // Most blocks request nothing new: one comparison of the arrays.
  if (requested_ == sounding_) return;
  for (int note = 0; note < kNotes; ++note) {
    if (requested_[note] == sounding_[note]) continue;
    // A request of 0 sends a note-off (velocity 0); anything else a note-on.
    outMidi.Append(kNoteOn, static_cast<std::uint8_t>(note), requested_[note], 0);
    sounding_[note] = requested_[note];
  }
}

OnScreenSmallKeyboardImp::OnScreenSmallKeyboardImp(float sampleRate)
    : Module(sampleRate), base_(sampleRate) {
  // Readers follow this pointer into a member of the same object, so the object must stay at its
  // address.
  outMidi.streamPointer = &base_.outMidi;
}

void OnScreenSmallKeyboardImp::OnSampleRateChanged() {
  base_.SetSampleRate(sampleRate);
}

void OnScreenSmallKeyboardImp::OnReset() {
  base_.Reset();
}

void OnScreenSmallKeyboardImp::SetOctave(std::int32_t octave) {
  octave_.store(std::clamp(octave, kMinOctave, kMaxOctave), std::memory_order_relaxed);
}

int OnScreenSmallKeyboardImp::NoteOfKey(int key, std::int32_t octave) const {
  // With offset -1, key 0 at octave 0 is note 48 and key 23 at octave 4 is 119. With offset 0 the
  // latter would be 131 and is clamped to 127. The 64-bit sum cannot overflow before the clamp.
  const std::int64_t note =
      static_cast<std::int64_t>(key) + 12 * (static_cast<std::int64_t>(octave) + noteOffset_) + 60;
  return static_cast<int>(std::clamp<std::int64_t>(note, 0, OnScreenKeyboardBase::kNotes - 1));
}

void OnScreenSmallKeyboardImp::ProcessBlock(std::uint64_t n) {
  std::int32_t observed = octave_.load(std::memory_order_relaxed);
  std::int32_t octave = observed;
  if (ReadEdge(inOctaveDown).rising)
    octave = std::min(std::max(octave - 1, kMinOctave), kMaxOctave);
  if (ReadEdge(inOctaveUp).rising) octave = std::max(std::min(octave + 1, kMaxOctave), kMinOctave);
  // An octave the panel stored meanwhile wins over the buttons.
  if (octave != observed &&
      !octave_.compare_exchange_strong(observed, octave, std::memory_order_relaxed)) {
    // The failed exchange has loaded the panel's octave into observed; the button step is dropped
    // for this block.
    octave = observed;
  }

  // A key whose value kept its bits has no edge: only its change marker
  // clears. One pass over the keys finds the others.
  static_assert(kKeys <= 32, "one bit per key");
  std::uint32_t moved = 0;
#pragma GCC unroll 24
  for (int key = 0; key < kKeys; ++key) {
    nd4::InputVar& input = inNoteSwitch[key];
    const bool keyMoved =
        std::bit_cast<std::uint32_t>(input.Read()) != std::bit_cast<std::uint32_t>(input.lastValue);
    moved |= static_cast<std::uint32_t>(keyMoved) << key;
    input.changeMarker = 0.0f;
  }
  // Each round clears the lowest set bit, so keys 0 and 4 (binary 10001) take two rounds, in
  // ascending order.
  for (; moved != 0; moved &= moved - 1) {
    const int key = std::countr_zero(moved);
    const Edge edge = ReadEdge(inNoteSwitch[key]);
    if (edge.rising) {
      const int earlier = NoteOfKey(key, pressOctave_[key]);
      // Once pressOctave_ moves on, a release no longer finds the note of the earlier octave, so a
      // request still standing there is withdrawn first.
      if (pressOctave_[key] != octave && base_.GetRequestedVelocity(earlier) != 0) {
        base_.SetRequestedVelocity(earlier, 0);
      }
      base_.SetRequestedVelocity(NoteOfKey(key, octave), kVelocity);
      pressOctave_[key] = octave;
    } else if (edge.falling) {
      // The octave of the press decides, not the current one: key 0 pressed at octave 0 releases
      // note 48 even if the octave has since moved to 1.
      base_.SetRequestedVelocity(NoteOfKey(key, pressOctave_[key]), 0);
    }
  }

  base_.Process(n);

  // Octaves -4 and 4 have no LED of their own and light the outermost ones.
  const std::int32_t lit = std::clamp(octave, std::int32_t{-3}, std::int32_t{3});
  for (int led = 0; led < kOctaveLeds; ++led) {
    outOctaveLed[led].Update(GateVolts(lit == led - 3));
  }
}

OnScreenSmallKeyboard::OnScreenSmallKeyboard(Quorvane::SynthState& synthState)
    : ModuleWrapper(synthState) {
  imp_.SetNoteOffset(-1);
}

void OnScreenSmallKeyboard::DeclareControls() {
  for (nd4::InputVar& key : imp_.inNoteSwitch) DeclareCVInputButton("", key);
  DeclareCVInputButton("Oct -", imp_.inOctaveDown);
  DeclareCVInputButton("Oct +", imp_.inOctaveUp);
  for (nd4::OutputLed& led : imp_.outOctaveLed) DeclareLedOutput("", led);
  DeclareMidiOutput("", imp_.outMidi);
}

void RegisterOnScreenSmallKeyboardType() {
  Quorvane::ModuleFactory::RegisterModuleType<OnScreenSmallKeyboard>(
      "OnScreenSmallKeyboard", "On-Screen Keyboard", "On-Screen Keyboard", "_INTERNAL_",
      {"_SPECIAL_"}, 1);
}

}  // namespace QuorvaneModules
