/*
 * Turns a MIDI stream into monophonic control voltages in two stages. The allocator rewrites the
 * played keys into three one-note streams, for the newest, lowest and highest key, and copies
 * events such as pitch bend to all three. A converter per stream turns its events into gate,
 * pitch, velocity and controller voltages, but only the selected one runs in a block. The
 * allocator must run before it, since the converter reads the freshly filled streams through
 * pointers. Key releases travel between the stages as note-ons with velocity 0. Held keys, gate
 * and sustain carry over from block to block.
 */
#include "modules/sources/midi_to_cv.h"

#include "engine/module_factory.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {

namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kController = 0xB0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kPitchBend = 0xE0;
constexpr std::uint8_t kSustainPedal = 64;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;
// Setting codes 0 to 127 name a controller, so channel pressure takes the first value after them.
constexpr std::uint8_t kPressureCode = 128;
constexpr std::uint8_t kHighestNote = 127;

// 10 / 127 in single precision: a 7-bit controller value to 0..10 V.
constexpr float kControllerScale = 0.07874016f;
// Velocity 1 is -5 V, 64 is 0 V, 127 is +5 V.
constexpr float kVelocityScale = 0.07936508f;
constexpr float kVelocityOffset = 5.0793653f;
// One volt per octave: 1/12 V for a semitone.
constexpr float kVoltsPerNote = 0.083333336f;

}  // namespace

// --- allocator ---

nd4::OutputMidi& BasicMidiMonophonicAllocator::StreamFor(std::size_t priority) {
  switch (priority) {
    case kHighest:
      return outMidiHighest;
    case kLowest:
      return outMidiLowest;
    default:
      return outMidi;
  }
}

// Ends the note of every stream that has one, then forgets the held keys. Without the second step
// a later KeyRelease could fall back to a key that was already silenced.
void BasicMidiMonophonicAllocator::AllNotesOff() {
  for (std::size_t priority = 0; priority < kPriorities; ++priority) {
    if (sounding_[priority] == kNone) continue;
    StreamFor(priority).Append(kNoteOn, static_cast<std::uint8_t>(sounding_[priority]), 0, 0);
    sounding_[priority] = kNone;
  }
  heldVelocity_.fill(0);
}

// Keeps a stream to one note at a time. The old note's release must come before the new note: in
// the reverse order the converter would take the release as the end of the new note and drop its
// gate.
void BasicMidiMonophonicAllocator::Sound(std::size_t priority, std::uint8_t note,
                                         std::uint8_t velocity) {
  nd4::OutputMidi& stream = StreamFor(priority);
  if (sounding_[priority] != kNone) {
    stream.Append(kNoteOn, static_cast<std::uint8_t>(sounding_[priority]), 0, 0);
  }
  sounding_[priority] = note;
  stream.Append(kNoteOn, note, velocity, 0);
}

// With 60 held, pressing 64 moves the newest and highest streams to 64 while the lowest stays on
// 60. The comparisons include equality, so pressing the sounding note again starts it anew.
void BasicMidiMonophonicAllocator::KeyPress(std::uint8_t note, std::uint8_t velocity) {
  Sound(kNewest, note, velocity);
  if (sounding_[kHighest] == kNone || sounding_[kHighest] <= note) Sound(kHighest, note, velocity);
  if (sounding_[kLowest] == kNone || sounding_[kLowest] >= note) Sound(kLowest, note, velocity);
  heldVelocity_[note] = velocity;
}

// With 60, 64 and 67 pressed in that order, releasing 67 moves the highest stream to 64 and the
// newest to 60; the lowest already plays 60 and is left alone. The velocity is cleared first,
// because a nonzero entry means "held" and the search would otherwise find the released key
// itself.
void BasicMidiMonophonicAllocator::KeyRelease(std::uint8_t note) {
  heldVelocity_[note] = 0;
  for (std::size_t priority = 0; priority < kPriorities; ++priority) {
    if (sounding_[priority] != note) continue;
    StreamFor(priority).Append(kNoteOn, note, 0, 0);
    sounding_[priority] = kNone;

    // Fall back to a key that is still held: the highest for the highest-note
    // stream, the lowest for the others.
    int fallback = -1;
    if (priority == kHighest) {
      for (int key = kHighestNote; key >= 0 && fallback < 0; --key) {
        if (heldVelocity_[key] != 0) fallback = key;
      }
    } else {
      for (int key = 0; key <= kHighestNote && fallback < 0; ++key) {
        if (heldVelocity_[key] != 0) fallback = key;
      }
    }
    if (fallback >= 0) {
      // The fallback note sounds with the velocity of its original press. The stream was set to
      // kNone above, so Sound adds no second release.
      Sound(priority, static_cast<std::uint8_t>(fallback), heldVelocity_[fallback]);
    }
  }
}

void BasicMidiMonophonicAllocator::ProcessBlock(std::uint64_t /*n*/) {
  // The streams hold the events of one block only; the clearing must precede AllNotesOff, which
  // may append releases.
  for (std::size_t priority = 0; priority < kPriorities; ++priority) StreamFor(priority).Clear();
  if (firstBlock) {
    firstBlock = false;
    AllNotesOff();
  }

  const nd4::OutputMidi& input = inMidi.Stream();
  const std::int64_t count = input.count < nd4::kMaxMidi ? input.count : nd4::kMaxMidi;
  for (std::int64_t i = 0; i < count; ++i) {
    const nd4::MidiRecord event = input.events[i];
    const std::uint8_t type = event.Status() & 0xF0;
    const std::uint8_t data1 = event.Data1();
    const std::uint8_t data2 = event.Data2();
    const bool isNote = type == kNoteOff || type == kNoteOn;
    // The note number indexes heldVelocity_, so this check keeps KeyPress and KeyRelease within 0
    // to 127.
    if (isNote && data1 > kHighestNote) continue;  // not a note number: ignored

    if (type == kNoteOff || (type == kNoteOn && data2 == 0)) {
      KeyRelease(data1);
    } else if (type == kNoteOn) {
      KeyPress(data1, data2);
    } else if (type == kController && (data1 == kAllNotesOff || data1 == kAllSoundOff)) {
      AllNotesOff();
    } else {
      // Other events reach all three streams with their status and time unchanged, so controllers,
      // pressure and bend act the same whichever converter is selected.
      for (std::size_t priority = 0; priority < kPriorities; ++priority) {
        StreamFor(priority).Append(event.Status(), data1, data2, event.time);
      }
    }
  }
}

// --- converter ---

MinimalMidiToCV::Assignment MinimalMidiToCV::AssignmentFrom(std::uint8_t code) {
  Assignment assignment;
  // Makes the next block write the CV even if no matching event arrives. The value is then 0 V, so
  // the output does not keep a level from the previous assignment.
  assignment.updatePending = true;
  if (code == kPressureCode) {
    assignment.pressure = true;
  } else if (code <= kHighestNote) {
    assignment.controller = code;
  } else {
    // Codes 129 to 255 switch the CV off: no event matches it, and it rests at 0 V.
    assignment.enabled = false;
  }
  return assignment;
}

void MinimalMidiToCV::ApplyGlobalMidiSettings(const Quorvane::GlobalMidiSettings& settings) {
  bendRange_ = settings.pitchBendRange;
  assignments_[0] = AssignmentFrom(settings.mod1);
  assignments_[1] = AssignmentFrom(settings.mod2);
}

void MinimalMidiToCV::ProcessBlock(std::uint64_t /*n*/) {
  // Kept in a local because firstBlock is cleared here but the output section below still needs to
  // know.
  const bool first = firstBlock;
  std::array<bool, 2> update{};
  if (first) {
    firstBlock = false;
    sustain_ = keyHeld_ = gate_ = false;
    note_ = 60;
    velocity_ = 64;
    bend_ = 0.0f;
    for (Assignment& assignment : assignments_) assignment.updatePending = false;
    update = {true, true};
  } else {
    for (std::size_t k = 0; k < assignments_.size(); ++k) {
      update[k] = assignments_[k].updatePending;
      assignments_[k].updatePending = false;
    }
  }
  // Several matching events in one block overwrite each other, so the last one sets the CV.
  std::array<float, 2> pending{0.0f, 0.0f};
  bool noteStarted = false;
  bool released = false;

  const nd4::OutputMidi& input = inMidi.Stream();
  const std::int64_t count = input.count < nd4::kMaxMidi ? input.count : nd4::kMaxMidi;
  for (std::int64_t i = 0; i < count; ++i) {
    const nd4::MidiRecord event = input.events[i];
    const std::uint8_t status = event.Status();
    if (status < 0x80 || status > 0xEF) continue;
    const std::uint8_t data1 = event.Data1();
    const std::uint8_t data2 = event.Data2();
    // There is no case for kNoteOff: the allocator has already turned releases into note-ons with
    // velocity 0.
    switch (status & 0xF0) {
      case kNoteOn:
        if (data2 > 0) {
          note_ = data1;
          velocity_ = data2;
          keyHeld_ = gate_ = noteStarted = true;
        } else {
          // keyHeld_ follows the key itself, while gate_ may outlast it under the sustain pedal.
          // In that case the release waits for the pedal to come up.
          keyHeld_ = false;
          if (!sustain_ && gate_) {
            gate_ = false;
            released = true;
          }
        }
        break;
      case kController:
        for (std::size_t k = 0; k < assignments_.size(); ++k) {
          const Assignment& assignment = assignments_[k];
          if (assignment.enabled && !assignment.pressure && assignment.controller == data1) {
            pending[k] = static_cast<float>(data2) * kControllerScale;
            update[k] = true;
          }
        }
        if (data1 == kSustainPedal) {
          sustain_ = data2 != 0;
          // Lifting the pedal ends the note only if its key is already up; a key still down keeps
          // the gate open.
          if (data2 == 0 && !keyHeld_ && gate_) {
            gate_ = false;
            released = true;
          }
        }
        break;
      case kChannelPressure:
        for (std::size_t k = 0; k < assignments_.size(); ++k) {
          if (assignments_[k].enabled && assignments_[k].pressure) {
            pending[k] = static_cast<float>(data1) * kControllerScale;
            update[k] = true;
          }
        }
        break;
      case kPitchBend: {
        // Two 7-bit halves make 0 to 16383, centred on 8192. The negative side has one step more
        // than the positive, so separate divisors let both ends reach exactly -1 and +1: data
        // bytes 127 and 127 give 8191 / 8191.
        const int position = data2 * 128 + data1 - 8192;
        bend_ = position < 0 ? static_cast<float>(position) / 8192.0f
                             : static_cast<float>(position) / 8191.0f;
        break;
      }
      default:
        break;
    }
  }

  if (count > 0 || first) {
    outTrig.value = GateVolts(noteStarted);
    outGate.value = GateVolts(gate_);
    // A change of note within one block closes and reopens the gate, which gives a trigger but no
    // release. A note both started and ended in the block gives both.
    outRelease.value = GateVolts(released && !gate_);
    outVelocity.value = static_cast<float>(velocity_) * kVelocityScale - kVelocityOffset;
  } else {
    // Trigger and release last a single block; gate and velocity keep their values while no events
    // arrive.
    outTrig.value = 0.0f;
    outRelease.value = 0.0f;
  }
  // Note 60 gives 0 V and note 72 gives 1 V.
  outNote.value = static_cast<float>(note_) * kVoltsPerNote - 5.0f;
  // Computed in every block, so a new bend range takes effect without a new bend event.
  outPitchBend.value = bendRange_ * bend_;
  if (update[0]) outCV1.value = pending[0];
  if (update[1]) outCV2.value = pending[1];
  outPitch.value = outPitchBend.value + outNote.value;
}

// --- Mono Keyboard ---

MonoMidiToCVImp::MonoMidiToCVImp(float sampleRate)
    : Module(sampleRate),
      allocator_(sampleRate),
      converters_{MinimalMidiToCV(sampleRate), MinimalMidiToCV(sampleRate),
                  MinimalMidiToCV(sampleRate)} {
  // These pointers lead into this object's own allocator, so a copied or moved instance would need
  // them set again.
  converters_[0].inMidi.sourceStream = &allocator_.outMidi;
  converters_[1].inMidi.sourceStream = &allocator_.outMidiLowest;
  converters_[2].inMidi.sourceStream = &allocator_.outMidiHighest;
}

void MonoMidiToCVImp::OnSampleRateChanged() {
  allocator_.SetSampleRate(sampleRate);
  for (MinimalMidiToCV& converter : converters_) converter.SetSampleRate(sampleRate);
}

void MonoMidiToCVImp::OnReset() {
  allocator_.Reset();
  for (MinimalMidiToCV& converter : converters_) converter.Reset();
}

void MonoMidiToCVImp::ApplyGlobalMidiSettings(const Quorvane::GlobalMidiSettings& settings) {
  // All three get the settings, though one runs at a time, so a newly selected converter already
  // has them.
  for (MinimalMidiToCV& converter : converters_) converter.ApplyGlobalMidiSettings(settings);
}

void MonoMidiToCVImp::ProcessBlock(std::uint64_t n) {
  // Linked again in each block so that the allocator follows a change of the outer input's source.
  allocator_.inMidi.sourceStream = inMidi.sourceStream;
  allocator_.Process(n);
  MinimalMidiToCV& converter = converters_[selected_];
  converter.Process(n);

  outTrig.value = converter.outTrig.value;
  outGate.value = converter.outGate.value;
  outRelease.value = converter.outRelease.value;
  outNote.value = converter.outNote.value;
  outPitchBend.value = converter.outPitchBend.value;
  outPitch.value = converter.outPitch.value;
  outVelocity.value = converter.outVelocity.value;
  outCV1.value = converter.outCV1.value;
  outCV2.value = converter.outCV2.value;

  outGateLed.Update(outGate.value);
  outTrigLed.Update(outTrig.value);
  outReleaseLed.Update(outRelease.value);
  outCV1Led.Update(outCV1.value);
  outCV2Led.Update(outCV2.value);
  // Velocity runs from -5 V to +5 V; the shift gives the LED 0 to 10.
  outVelocityLed.Update(outVelocity.value + 5.0f);
}

// --- fronts ---

void QuorvaneMidiInput::DeclareControls() {
  DeclareMidiInput("", imp_.inMidi[0]);
  DeclareMidiInput("", imp_.inMidi[1]);
  DeclareMidiOutput("", imp_.outMidi);
}

void MasterMidiToCV::DeclareControls() {
  DeclareCVOutput("Trig", imp_.outTrig);
  DeclareCVOutput("Gate", imp_.outGate);
  DeclareCVOutput("Rel", imp_.outRelease);
  DeclareCVOutput("Note", imp_.outNote);
  DeclareCVOutput("Bend", imp_.outPitchBend);
  DeclareCVOutput("Pitch", imp_.outPitch);
  DeclareCVOutput("Vel", imp_.outVelocity);
  // The "MW" and "Press" labels are fixed, while the two outputs follow whatever mod1 and mod2
  // assign.
  DeclareCVOutput("MW", imp_.outCV1);
  DeclareCVOutput("Press", imp_.outCV2);
  DeclareLedOutput("Gate", imp_.outGateLed);
  DeclareLedOutput("Trig", imp_.outTrigLed);
  DeclareLedOutput("Rel", imp_.outReleaseLed);
  DeclareLedOutput("MW", imp_.outCV1Led);
  DeclareLedOutput("Press", imp_.outCV2Led);
  DeclareLedOutput("Vel", imp_.outVelocityLed);
  DeclareMidiInput("", imp_.inMidi);
  // The controller and velocity LEDs show their value without hold.
  imp_.outCV1Led.decay = 0.0f;
  imp_.outCV2Led.decay = 0.0f;
  imp_.outVelocityLed.decay = 0.0f;
}

void MasterMidiToCV::SetGlobalMidiSettings(const Quorvane::GlobalMidiSettings* settings) {
  // A null pointer leaves the current settings in force.
  if (settings != nullptr) imp_.ApplyGlobalMidiSettings(*settings);
}

void RegisterQuorvaneMidiInputType() {
  Quorvane::ModuleFactory::RegisterModuleType<QuorvaneMidiInput>(
      "QuorvaneMidiInput", "MIDI Input", "MIDI Input", "_INTERNAL_", {"_SPECIAL_"}, 1);
}

void RegisterMasterMidiToCVType() {
  Quorvane::ModuleFactory::RegisterModuleType<MasterMidiToCV>("MasterMidiToCV", "Mono Keyboard",
                                                              "Mono Keyboard", "_INTERNAL_", {}, 1);
}

}  // namespace QuorvaneModules
