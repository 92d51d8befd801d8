/*
 * Builds the ports of a DSP object and enters them in its class registry by name. Each constructor
 * sets safe defaults first, so an unconnected input reads its own value, the shared silent buffer
 * or the shared empty stream and needs no null test.
 */
#include "engine/nd4_ports.h"

#include <algorithm>
#include <cstdio>

#include "engine/nd4_module.h"

namespace nd4 {

OutputBuffer& SilentBuffer() {
  // Never destroyed: inputs may refer to it until the very end of the process.
  static OutputBuffer* const buffer = new OutputBuffer(nullptr, {}, 0.0f);
  return *buffer;
}

OutputMidi& EmptyMidiStream() {
  static OutputMidi* const stream = new OutputMidi(nullptr, {});
  return *stream;
}

// The value address refers to this object's own field, and the marker of 1 makes the first
// ReadRamp start at the current value instead of sliding from the default.
InputVar::InputVar(ModuleBase* owner, std::string_view name, float defaultValue)
    : value(defaultValue), valueAddress(&value), changeMarker(1.0f), lastValue(defaultValue) {
  ModuleBase::RegisterCVInput(owner, *this, name);
}

OutputVar::OutputVar(ModuleBase* owner, std::string_view name, float initialValue)
    : value(initialValue), valueAddress(&value) {
  ModuleBase::RegisterCVOutput(owner, *this, name);
}

OutputLed::OutputLed(ModuleBase* owner, std::string_view name) : OutputVar(owner, name, 0.0f) {}

InputBuffer::InputBuffer(ModuleBase* owner, std::string_view name)
    : defaultBuffer(&SilentBuffer()), sourceBuffer(defaultBuffer) {
  ModuleBase::RegisterAudioInput(owner, *this, name);
}

OutputBuffer::OutputBuffer(ModuleBase* owner, std::string_view name, float fillValue)
    : zeroCount(fillValue == 0.0f ? kMaxBlockSize : 0), length(kMaxBlockSize) {
  std::fill(std::begin(samples), std::end(samples), fillValue);
  ModuleBase::RegisterAudioOutput(owner, *this, name);
}

void OutputBuffer::Silence(std::int64_t n) {
  n = std::clamp<std::int64_t>(n, 0, kMaxBlockSize);
  // With 64 known zeros, n = 128 clears 128 samples; a later n = 64 writes nothing and keeps the
  // count at 128, shortening only the length.
  if (zeroCount < n) {
    std::fill(samples, samples + n, 0.0f);
    zeroCount = n;
  }
  length = n;
}

OutputMidi::OutputMidi(ModuleBase* owner, std::string_view name) : events{}, streamPointer(this) {
  ModuleBase::RegisterMidiOutput(owner, *this, name);
}

void OutputMidi::Append(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                        std::int32_t time) {
  if (count >= kMaxMidi) {
    // Unbuffered stream: a single write, no allocation.
    std::fputs("Failed to append MIDI event, you might want to increase kMaxMidi\n", stderr);
    return;
  }
  // Status 0x90, data 0x3C and 0x64 pack to 0x643C90, which Status, Data1 and Data2 take apart
  // again.
  events[count].message = static_cast<std::uint32_t>(status) |
                          static_cast<std::uint32_t>(data1) << 8 |
                          static_cast<std::uint32_t>(data2) << 16;
  events[count].time = time;
  ++count;
}

InputMidi::InputMidi(ModuleBase* owner, std::string_view name) : sourceStream(&EmptyMidiStream()) {
  ModuleBase::RegisterMidiInput(owner, *this, name);
}

}  // namespace nd4
