// The engine hosted in the same process through its VST2 interface: the host
// callback, creating the engine through its entry point, and the audio and
// MIDI path between the devices and the engine (the VstEvents block, the MIDI
// ring, the MIDI filter and the audio block).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/vst2/vst2_abi.h"
#include "standalone/midi_ring.h"

namespace zyq {

namespace vst {

// Receives the requests the engine sends to its host once it is attached to
// the engine's AEffect (resvd1). 0 means "not answered".
class AudioMasterListener {
 public:
  virtual VstIntPtr audioMasterCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                        VstIntPtr value, void* ptr, float opt) = 0;

 protected:
  ~AudioMasterListener() = default;
};

}  // namespace vst

// The VST2 numbers the in-process host uses.
namespace vstop {
inline constexpr std::int32_t effOpen = 0;
inline constexpr std::int32_t effClose = 1;
inline constexpr std::int32_t effSetSampleRate = 10;
inline constexpr std::int32_t effMainsChanged = 12;
inline constexpr std::int32_t effEditGetRect = 13;
inline constexpr std::int32_t effEditOpen = 14;
inline constexpr std::int32_t effEditClose = 15;
inline constexpr std::int32_t effProcessEvents = 25;
inline constexpr std::int32_t audioMasterVersion = 1;
inline constexpr std::int32_t audioMasterSizeWindow = 15;
inline constexpr std::int32_t audioMasterGetProductString = 33;
inline constexpr std::int32_t audioMasterCanDo = 37;
inline constexpr std::int32_t kVstMidiType = 1;
inline constexpr std::int32_t kVstMidiEventIsRealtime = 1;
}  // namespace vstop

// A VST2 entry point (VSTPluginMain).
using PluginEntry = AEffect* (*)(audioMasterCallback host);

// The host callback handed to the engine: the attached listener first, then
// the version (1) and the standalone product string; everything else is 0.
VstIntPtr StandaloneAudioMaster(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                                float opt);

// Creates the engine through entry with StandaloneAudioMaster, attaches the
// listener and sends effOpen. Null when the entry point gives no engine.
AEffect* createInProcessEffect(vst::AudioMasterListener* listener, PluginEntry entry);

// The audio and MIDI path of one engine. Audio-thread calls: ProcessBlock.
// MIDI-thread calls: HandleMidi. Everything else on the message thread (or
// the device's start and stop, which the device manager serialises with the
// audio callback).
class InProcessEngineHost {
 public:
  static constexpr int kMaxOutputPointers = 16;

  InProcessEngineHost();
  ~InProcessEngineHost();
  InProcessEngineHost(const InProcessEngineHost&) = delete;
  InProcessEngineHost& operator=(const InProcessEngineHost&) = delete;

  void SetEffect(AEffect* effect) { effect_ = effect; }
  AEffect* effect() const { return effect_; }

  // Device start: sample rate and resume for the engine; MIDI is accepted
  // from now on (what arrived before is forgotten).
  void Prepare(int expectedBlockSize, double sampleRate);
  // Device stop: MIDI is dropped from now on; the engine is suspended.
  void Release();
  bool playing() const { return playing_.load(std::memory_order_seq_cst); }

  // One device block: clears the region, hands the engine every MIDI message
  // that arrived since the last block (at the block's first frame) and lets
  // it render into channels 0 and 1. With fewer than two channels the engine
  // renders the missing ones into scratch memory.
  void ProcessBlock(float* const* channels, int numChannels, int startSample, int numSamples);

  // A message from a MIDI input: dropped unless the device plays, when it is
  // system exclusive or active sensing, or when it is not 1 to 3 bytes long.
  void HandleMidi(const std::uint8_t* data, int size);

  std::uint64_t droppedMidiMessages() const { return ring_.Dropped(); }
  VstEvents* events() const { return events_; }

 private:
  AEffect* effect_ = nullptr;
  std::unique_ptr<std::byte[]> eventBlock_;  // VstEvents header and 10000 pointers
  VstEvents* events_ = nullptr;
  std::vector<VstMidiEvent> records_;
  MidiRing ring_;
  std::atomic<bool> playing_{false};
  std::vector<float> scratch_;  // two channels for devices with fewer than two
  int scratchFrames_ = 0;
};

}  // namespace zyq
