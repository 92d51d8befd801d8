#pragma once
// MIDI into a patch: "QuorvaneMidiInput" merges the host's MIDI with the
// on-screen keyboard's, and "MasterMidiToCV" (the Mono Keyboard) turns the
// merged stream into gate, trigger, release, pitch, velocity and controller
// voltages through a monophonic note allocator.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/module_interfaces.h"
#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "engine/synth_records.h"

namespace QuorvaneModules {

// Appends every event of "inMidi1", then of "inMidi2" and so on, to "outMidi";
// nothing is sorted. Events beyond kMaxMidi are dropped with a message.
template <std::size_t kInputs>
class MidiMergeImp : public nd4::Module<MidiMergeImp<kInputs>> {
 public:
  explicit MidiMergeImp(float sampleRate) : nd4::Module<MidiMergeImp>(sampleRate) {}

  void ProcessBlock(std::uint64_t /*n*/) {
    outMidi.Clear();
    for (const nd4::InputMidi& input : inMidi) {
      const nd4::OutputMidi& stream = input.Stream();
      // Taken once, so that a stream that is this output cannot grow under the loop.
      const std::int64_t count = stream.count < nd4::kMaxMidi ? stream.count : nd4::kMaxMidi;
      for (std::int64_t i = 0; i < count; ++i) {
        const nd4::MidiRecord event = stream.events[i];
        outMidi.Append(event.Status(), event.Data1(), event.Data2(), event.time);
      }
    }
  }

  nd4::InputMidiArray<kInputs> inMidi{this, "inMidi"};
  nd4::OutputMidi outMidi{this, "outMidi"};
};

// Allocates one sounding note per stream from held keys: "outMidi" follows
// the newest key, "outMidiHighest" the highest, "outMidiLowest" the lowest.
// Notes are emitted as 0x90 events on channel 1 (velocity 0 for a note-off);
// every other event passes unchanged to all three streams, except controllers
// 120 and 123, which turn every note off.
class BasicMidiMonophonicAllocator : public nd4::Module<BasicMidiMonophonicAllocator> {
 public:
  explicit BasicMidiMonophonicAllocator(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);

  nd4::InputMidi inMidi{this, "inMidi"};
  nd4::OutputMidi outMidi{this, "outMidi"};
  nd4::OutputMidi outMidiHighest{this, "outMidiHighest"};
  nd4::OutputMidi outMidiLowest{this, "outMidiLowest"};

 private:
  enum Priority : std::size_t { kNewest = 0, kHighest = 1, kLowest = 2, kPriorities = 3 };
  static constexpr std::int32_t kNone = -1;

  nd4::OutputMidi& StreamFor(std::size_t priority);
  void AllNotesOff();
  void KeyPress(std::uint8_t note, std::uint8_t velocity);
  void KeyRelease(std::uint8_t note);
  void Sound(std::size_t priority, std::uint8_t note, std::uint8_t velocity);

  std::array<std::int32_t, kPriorities> sounding_{kNone, kNone, kNone};
  std::array<std::uint8_t, 128> heldVelocity_{};  // 0: key up
};

// Turns one allocated note stream into voltages, once per block.
class MinimalMidiToCV : public nd4::Module<MinimalMidiToCV> {
 public:
  // Which message drives a controller output.
  struct Assignment {
    bool updatePending = false;  // set the output at the next block even without a message
    bool enabled = true;
    bool pressure = false;  // channel pressure instead of a controller
    std::uint8_t controller = 1;
  };

  explicit MinimalMidiToCV(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);
  void ProcessSecondBlock(std::uint64_t n) { ProcessBlock(n); }
  // Bend range and the two controller assignments; both controller outputs
  // are set again at the next block.
  void ApplyGlobalMidiSettings(const Quorvane::GlobalMidiSettings& settings);

  nd4::InputMidi inMidi{this, "inMidi"};
  nd4::OutputVar outGate{this, "outGate", 0.0f};
  nd4::OutputVar outTrig{this, "outTrig", 0.0f};
  nd4::OutputVar outPitch{this, "outPitch", 0.0f};
  nd4::OutputVar outVelocity{this, "outVelocity", 0.0f};
  nd4::OutputVar outNote{this, "outNote", 0.0f};
  nd4::OutputVar outPitchBend{this, "outPitchBend", 0.0f};
  nd4::OutputVar outRelease{this, "outRelease", 0.0f};
  nd4::OutputVar outCV1{this, "outCV1", 0.0f};
  nd4::OutputVar outCV2{this, "outCV2", 0.0f};

 private:
  static Assignment AssignmentFrom(std::uint8_t code);

  bool sustain_ = false;
  bool keyHeld_ = false;
  bool gate_ = false;
  std::uint8_t note_ = 60;
  std::uint8_t velocity_ = 64;
  float bend_ = 0.0f;
  float bendRange_ = 1.0f / 6.0f;
  std::array<Assignment, 2> assignments_{Assignment{false, true, false, 1},
                                         Assignment{false, true, true, 1}};
};

// The Mono Keyboard: an allocator and three converters (newest, lowest,
// highest note), of which the newest-note converter drives the outputs.
class MonoMidiToCVImp : public nd4::Module<MonoMidiToCVImp> {
 public:
  explicit MonoMidiToCVImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  void ProcessSecondBlock(std::uint64_t n) { ProcessBlock(n); }
  void OnSampleRateChanged() override;
  void OnReset() override;
  void ApplyGlobalMidiSettings(const Quorvane::GlobalMidiSettings& settings);

  nd4::OutputVar outTrig{this, "outTrig", 0.0f};
  nd4::OutputVar outGate{this, "outGate", 0.0f};
  nd4::OutputVar outRelease{this, "outRelease", 0.0f};
  nd4::OutputVar outNote{this, "outNote", 0.0f};
  nd4::OutputVar outPitchBend{this, "outPitchBend", 0.0f};
  nd4::OutputVar outPitch{this, "outPitch", 0.0f};
  nd4::OutputVar outVelocity{this, "outVelocity", 0.0f};
  nd4::OutputVar outCV1{this, "outCV1", 0.0f};
  nd4::OutputVar outCV2{this, "outCV2", 0.0f};
  nd4::OutputLed outGateLed{this, "outGateLed"};
  nd4::OutputLed outTrigLed{this, "outTrigLed"};
  nd4::OutputLed outReleaseLed{this, "outReleaseLed"};
  nd4::OutputLed outCV1Led{this, "outCV1Led"};
  nd4::OutputLed outCV2Led{this, "outCV2Led"};
  nd4::OutputLed outVelocityLed{this, "outVelocityLed"};
  nd4::InputMidi inMidi{this, "inMidi"};

 private:
  BasicMidiMonophonicAllocator allocator_;
  // Newest-note, lowest-note and highest-note converters; the first drives the outputs.
  std::array<MinimalMidiToCV, 3> converters_;
  std::size_t selected_ = 0;
};

class QuorvaneMidiInput : public Quorvane::ModuleWrapper<MidiMergeImp<2>>,
                          public Quorvane::MidiInputModule {
 public:
  explicit QuorvaneMidiInput(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
  // "inMidi1", which the graph binds to its host MIDI stream.
  nd4::InputMidi* GetHostMidiInput() override { return &imp_.inMidi[0]; }
};

class MasterMidiToCV : public Quorvane::ModuleWrapper<MonoMidiToCVImp>,
                       public Quorvane::GlobalMidiSettingsConsumer {
 public:
  explicit MasterMidiToCV(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
  void SetGlobalMidiSettings(const Quorvane::GlobalMidiSettings* settings) override;
};

void RegisterQuorvaneMidiInputType();
void RegisterMasterMidiToCVType();

}  // namespace QuorvaneModules
