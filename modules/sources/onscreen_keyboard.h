#pragma once
// The on-screen keyboard ("OnScreenSmallKeyboard"): 24 key buttons that the
// panel holds while a key is pressed, two octave buttons and seven octave
// LEDs; key presses and releases become MIDI notes on "outMidi".

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

// Sends a note-on or note-off for every note whose requested velocity differs
// from the one sounding, once per block (all on channel 1, time 0). Its first
// block after construction or reset turns every sounding note off first.
class OnScreenKeyboardBase : public nd4::Module<OnScreenKeyboardBase> {
 public:
  static constexpr int kNotes = 128;

  explicit OnScreenKeyboardBase(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);
  void ProcessSecondBlock(std::uint64_t n) { ProcessBlock(n); }

  // note is 0..127; velocity 0 asks for the note to be off.
  void SetRequestedVelocity(int note, std::uint8_t velocity) { requested_[note] = velocity; }
  std::uint8_t GetRequestedVelocity(int note) const { return requested_[note]; }

  nd4::OutputMidi outMidi{this, "outMidi"};

 private:
  std::array<std::uint8_t, kNotes> requested_{};
  std::array<std::uint8_t, kNotes> sounding_{};
};

class OnScreenSmallKeyboardImp : public nd4::Module<OnScreenSmallKeyboardImp> {
 public:
  static constexpr int kKeys = 24;
  static constexpr int kOctaveLeds = 7;  // octaves -3 to +3
  static constexpr std::int32_t kMinOctave = -4;
  static constexpr std::int32_t kMaxOctave = 4;
  static constexpr std::uint8_t kVelocity = 64;

  explicit OnScreenSmallKeyboardImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  void OnSampleRateChanged() override;
  void OnReset() override;

  // The octave, read by the audio thread once per block. The panel sets it
  // from the GUI thread when an octave LED is clicked; it is kept in -4..4.
  void SetOctave(std::int32_t octave);
  std::int32_t GetOctave() const { return octave_.load(std::memory_order_relaxed); }
  // Shifts every key; set by the front before the module runs.
  void SetNoteOffset(std::int32_t offset) { noteOffset_ = offset; }
  std::int32_t GetNoteOffset() const { return noteOffset_; }
  // The note of key 0..23 at an octave: key + 12 x (octave + offset) + 60, in 0..127.
  int NoteOfKey(int key, std::int32_t octave) const;

  nd4::InputVarArray<kKeys> inNoteSwitch{this, "inNoteSwitch", 0.0f};
  nd4::InputVar inOctaveDown{this, "inOctaveDown", 0.0f};
  nd4::InputVar inOctaveUp{this, "inOctaveUp", 0.0f};
  nd4::OutputLedArray<kOctaveLeds> outOctaveLed{this, "outOctaveLed"};
  // Forwards the events of the base's output.
  nd4::OutputMidi outMidi{this, "outMidi"};

 private:
  OnScreenKeyboardBase base_;
  std::atomic<std::int32_t> octave_{0};
  std::int32_t noteOffset_ = 0;
  std::array<std::int32_t, kKeys> pressOctave_{};  // the octave each key was last pressed at
};

class OnScreenSmallKeyboard : public Quorvane::ModuleWrapper<OnScreenSmallKeyboardImp> {
 public:
  explicit OnScreenSmallKeyboard(Quorvane::SynthState& synthState);
  void DeclareControls() override;
};

void RegisterOnScreenSmallKeyboardType();

}  // namespace QuorvaneModules
