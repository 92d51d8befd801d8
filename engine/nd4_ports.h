// Port types of the nd4 DSP framework: the plain fields through which a DSP
// object exchanges control voltages, audio and MIDI with the graph.
//
// A port built with an owner registers itself, under its name, in the class IO
// registry of the owner's DSP class (see nd4_module.h). A port built without
// an owner (shared objects, the graph's scratch buffers) is in no registry.
// Ports hold addresses of themselves, so they can be neither copied nor moved.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace nd4 {

class ModuleBase;
class OutputBuffer;
class OutputMidi;

// The engine never processes more samples than this per block.
inline constexpr std::int64_t kMaxBlockSize = 256;
// Room for MIDI events per output and block.
inline constexpr std::int64_t kMaxMidi = 100;
// The usual LED decay per block, in single precision (0.9959999918937683).
inline constexpr float kDefaultLedDecay = 0.996f;

// Port kinds as stored in the class IO registries and printed in lookup errors.
enum class PortKind : int {
  AudioInput = 0,
  AudioOutput = 1,
  CVInput = 2,
  CVOutput = 3,  // OutputVar and OutputLed
  MidiInput = 4,
  MidiOutput = 5,
};

// Shared, ownerless objects that exist before any module and until exit.
// The silent buffer: 256 zeros, zero-sample count 256; nothing writes it.
OutputBuffer& SilentBuffer();
// The empty MIDI stream: count 0, stream pointer itself.
OutputMidi& EmptyMidiStream();

// Stores a value that other threads read while the audio thread writes it
// (a lamp, an output a panel shows; they read it with LoadSharedValue of
// engine/module.h): a relaxed atomic store, a plain move on x86, so the
// sound is the same.
static_assert(std::atomic_ref<float>::is_always_lock_free, "the audio thread never waits");
inline void StoreSharedOutput(float& field, float value) {
  std::atomic_ref<float>(field).store(value, std::memory_order_relaxed);
}

// Control-voltage input. The DSP reads the float at valueAddress once per block.
class InputVar {
 public:
  InputVar(ModuleBase* owner, std::string_view name, float defaultValue);
  InputVar(const InputVar&) = delete;
  InputVar& operator=(const InputVar&) = delete;

  // The block value the DSP sees.
  float Read() const { return *valueAddress; }
  // True when the input counts as changed (first block, reset, new rate).
  bool HasChanged() const { return changeMarker != 0.0f; }
  // Keeps v as the last value and clears the change marker.
  void Commit(float v) {
    lastValue = v;
    changeMarker = 0.0f;
  }

  // The ends of this block's ramp: the value kept from the last block (the
  // current one when the input has changed) and the current value, which is
  // then kept.
  struct Ramp {
    float start;
    float end;
  };
  Ramp ReadRamp() {
    const float end = Read();
    const float start = HasChanged() ? end : lastValue;
    Commit(end);
    return {start, end};
  }

  float value;          // the default; read while nothing redirects the input
  float* valueAddress;  // initially &value; the module layer points it at the block value
  float changeMarker;   // 1.0 at construction, reset and change of rate
  float lastValue;      // the value read in the previous block
};

// Control-voltage output. Consumers take valueAddress when connected, so a DSP
// may point it at another float to publish that float without copying.
class OutputVar {
 public:
  OutputVar(ModuleBase* owner, std::string_view name, float initialValue);
  OutputVar(const OutputVar&) = delete;
  OutputVar& operator=(const OutputVar&) = delete;

  float value;
  float* valueAddress;  // initially &value
};

// LED level output: an OutputVar with initial value 0, registered as a CV
// output (kind 3), plus its decay per update.
class OutputLed : public OutputVar {
 public:
  OutputLed(ModuleBase* owner, std::string_view name);

  // LED rule: target clamped to 0..10; the LED takes the target when the
  // decayed present value is below it, otherwise the decayed value, snapping
  // to 0 below 0.0001. Inline: many modules update several LEDs per block.
  // The editor reads the value on its own thread: it is stored as a shared
  // value (read back plainly, as only the audio thread writes it).
  void Update(float target) {
    target = std::max(std::min(target, 10.0f), 0.0f);
    const float decayed = decay * *valueAddress;
    if (decayed < target) {
      StoreSharedOutput(*valueAddress, target);
    } else {
      StoreSharedOutput(*valueAddress, static_cast<double>(decayed) < 0.0001 ? 0.0f : decayed);
    }
  }

  float decay = kDefaultLedDecay;
};

// Audio input. Unconnected while data is null and sourceBuffer is defaultBuffer.
class InputBuffer {
 public:
  InputBuffer(ModuleBase* owner, std::string_view name);
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  // The samples of this block: through data when set, else the source buffer's.
  // When carriesBlockConstant is set this is one value standing for every sample.
  const float* Samples() const;
  // Silent for a block of n samples: a per-block constant of 0, or no constant
  // and a source buffer whose first n samples are known to be 0.
  bool IsSilent(std::int64_t n) const;
  bool IsUnconnected() const { return data == nullptr && sourceBuffer == defaultBuffer; }

  float* data = nullptr;
  OutputBuffer* defaultBuffer;  // the shared silent buffer
  OutputBuffer* sourceBuffer;   // defaultBuffer at construction
  bool carriesBlockConstant = false;
  bool acceptsBlockConstant = false;  // set by DSP constructors that handle one value per block
};

// Audio output: one block of up to 256 samples.
class OutputBuffer {
 public:
  // Fill value 0: 256 zeros, zero-sample count 256. Other values: 256 copies,
  // zero-sample count 0. Length 256 in both cases.
  OutputBuffer(ModuleBase* owner, std::string_view name, float fillValue);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Read as a per-block constant: only CV inputs read it.
  bool IsReadAsConstant() const { return mayDeliverBlockConstant && readerCount == 0; }
  // After writing n samples: length n, none known to be zero.
  void MarkWritten(std::int64_t n) {
    length = n;
    zeroCount = 0;
  }
  // Writes one value as the whole block (length 1).
  void WriteConstant(float v) {
    samples[0] = v;
    length = 1;
    zeroCount = 0;
  }
  // Makes the first n samples silent, clearing memory only when needed; length n.
  void Silence(std::int64_t n);
  bool IsSilent(std::int64_t n) const { return zeroCount >= n; }

  // Some input reads this output: a DSP may leave an output that nobody reads
  // uncomputed (silent). A cable that arrives before a block counts in it.
  bool IsRead() const { return cableCount > 0; }

  bool mayDeliverBlockConstant = false;
  std::int64_t readerCount = 0;  // audio inputs reading this buffer instead of their default
  // Cables from this output into audio or CV inputs, kept by the graph's
  // edits (evaluation's scratch copies do not change it).
  std::int64_t cableCount = 0;
  float samples[kMaxBlockSize];
  std::int64_t zeroCount;  // leading samples known to be 0
  std::int64_t length;     // valid samples in this block (1 for a constant)
};

// Inline: every DSP asks these of its inputs in every block.
inline const float* InputBuffer::Samples() const {
  return data != nullptr ? data : sourceBuffer->samples;
}

inline bool InputBuffer::IsSilent(std::int64_t n) const {
  if (carriesBlockConstant && data != nullptr) return *data == 0.0f;
  return sourceBuffer->zeroCount >= n;
}

// One MIDI event of a block: status | data1 << 8 | data2 << 16, and its sample
// offset within the block.
struct MidiRecord {
  std::uint32_t message;
  std::int32_t time;

  std::uint8_t Status() const { return static_cast<std::uint8_t>(message & 0xFFu); }
  std::uint8_t Data1() const { return static_cast<std::uint8_t>((message >> 8) & 0xFFu); }
  std::uint8_t Data2() const { return static_cast<std::uint8_t>((message >> 16) & 0xFFu); }
};

// MIDI output of one block. Readers take the events of streamPointer, so a DSP
// may forward another port's events by pointing it there.
class OutputMidi {
 public:
  OutputMidi(ModuleBase* owner, std::string_view name);
  OutputMidi(const OutputMidi&) = delete;
  OutputMidi& operator=(const OutputMidi&) = delete;

  void Clear() { count = 0; }
  // Appends one event; when kMaxMidi events are already held the event is
  // dropped and a message printed to stderr. Real-time safe otherwise.
  void Append(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t time);

  MidiRecord events[kMaxMidi];
  std::int64_t count = 0;
  OutputMidi* streamPointer;  // this at construction
};

// MIDI input: reads the events of sourceStream->streamPointer.
class InputMidi {
 public:
  InputMidi(ModuleBase* owner, std::string_view name);
  InputMidi(const InputMidi&) = delete;
  InputMidi& operator=(const InputMidi&) = delete;

  // The stream whose events 0 .. count-1 this input reads in this block.
  const OutputMidi& Stream() const { return *sourceStream->streamPointer; }

  OutputMidi* sourceStream;  // the shared empty stream at construction
};

// N ports of one type named base + "1" ... base + "N", built and registered
// in order with the same further constructor arguments. Elements are indexed
// from 0 (element 0 is named base + "1").
template <class Port, std::size_t N>
class PortArray {
 public:
  template <class... Args>
  PortArray(ModuleBase* owner, std::string_view baseName, const Args&... args)
      : PortArray(std::make_index_sequence<N>{}, owner, baseName, args...) {}

  Port& operator[](std::size_t i) { return ports_[i]; }
  const Port& operator[](std::size_t i) const { return ports_[i]; }
  static constexpr std::size_t size() { return N; }
  auto begin() { return ports_.begin(); }
  auto end() { return ports_.end(); }
  auto begin() const { return ports_.begin(); }
  auto end() const { return ports_.end(); }

 private:
  template <std::size_t... K, class... Args>
  PortArray(std::index_sequence<K...>, ModuleBase* owner, std::string_view baseName,
            const Args&... args)
      // Braced initialisation constructs the elements in place, in order.
      : ports_{{Port(owner, NumberedName(baseName, K + 1), args...)...}} {}

  static std::string NumberedName(std::string_view base, std::size_t k) {
    std::string name(base);
    name += std::to_string(k);
    return name;
  }

  std::array<Port, N> ports_;
};

template <std::size_t N>
using InputVarArray = PortArray<InputVar, N>;
template <std::size_t N>
using OutputVarArray = PortArray<OutputVar, N>;
template <std::size_t N>
using OutputLedArray = PortArray<OutputLed, N>;
template <std::size_t N>
using InputBufferArray = PortArray<InputBuffer, N>;
template <std::size_t N>
using OutputBufferArray = PortArray<OutputBuffer, N>;
template <std::size_t N>
using InputMidiArray = PortArray<InputMidi, N>;

}  // namespace nd4
