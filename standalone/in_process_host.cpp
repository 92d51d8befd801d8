/*
 * Connects an engine behind a VST2 entry point to audio blocks and MIDI messages.
 * createInProcessEffect obtains the engine and attaches a listener in resvd1, through which
 * StandaloneAudioMaster passes on the engine's host requests. InProcessEngineHost carries MIDI
 * from HandleMidi through ring_ to ProcessBlock, which sends the drained messages as one event
 * list before it renders. playing_, set by Prepare and cleared by Release, gates what enters the
 * ring.
 */
#include "standalone/in_process_host.h"

#include <algorithm>
#include <cstring>

#include "plugin/vst2/shell/product_definition.h"

namespace zyq {

VstIntPtr StandaloneAudioMaster(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                                float opt) {
  // A request with no effect or no listener attached yet, and one the listener answers with 0,
  // falls through to the fixed answers below.
  if (effect != nullptr && effect->resvd1 != 0) {
    auto* listener = reinterpret_cast<vst::AudioMasterListener*>(effect->resvd1);
    if (const VstIntPtr answer =
            listener->audioMasterCallback(effect, opcode, index, value, ptr, opt))
      return answer;
  }
  switch (opcode) {
    case vstop::audioMasterVersion:
      return 1;
    case vstop::audioMasterGetProductString:
      if (ptr == nullptr) return 0;
      std::memcpy(ptr, kStandaloneHostProductString, std::strlen(kStandaloneHostProductString) + 1);
      return 1;
    default:
      return 0;
  }
}

AEffect* createInProcessEffect(vst::AudioMasterListener* listener, PluginEntry entry) {
  if (entry == nullptr) return nullptr;
  AEffect* effect = entry(&StandaloneAudioMaster);
  if (effect == nullptr) return nullptr;
  // Attached before effOpen, so that requests the engine makes while it opens already reach the
  // listener.
  effect->resvd1 = reinterpret_cast<VstIntPtr>(listener);
  effect->dispatcher(effect, vstop::effOpen, 0, 0, nullptr, 0.0f);
  return effect;
}

// The event pointers are set once and point into records_, which must therefore keep its size.
// ProcessBlock later rewrites just midiData and numEvents; the other fields, such as the zero
// frame offset, stay as set here.
InProcessEngineHost::InProcessEngineHost() : records_(MidiRing::kEntries) {
  const std::size_t bytes = offsetof(VstEvents, events) +
                            sizeof(VstEvent*) * static_cast<std::size_t>(MidiRing::kEntries);
  eventBlock_ = std::make_unique<std::byte[]>(bytes);
  events_ = reinterpret_cast<VstEvents*>(eventBlock_.get());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    VstMidiEvent& record = records_[i];
    std::memset(&record, 0, sizeof(record));
    record.type = static_cast<decltype(record.type)>(vstop::kVstMidiType);
    record.byteSize = sizeof(VstMidiEvent);
    record.flags = vstop::kVstMidiEventIsRealtime;
    events_->events[i] = reinterpret_cast<VstEvent*>(&record);
  }
}

InProcessEngineHost::~InProcessEngineHost() = default;

void InProcessEngineHost::Prepare(int expectedBlockSize, double sampleRate) {
  // Room for the engine's missing channels on a device with fewer than two;
  // a larger block is rendered in pieces of this size.
  scratchFrames_ = std::max(expectedBlockSize, 512);
  scratch_.assign(2 * static_cast<std::size_t>(scratchFrames_), 0.0f);
  if (effect_ != nullptr) {
    effect_->dispatcher(effect_, vstop::effSetSampleRate, 0, 0, nullptr,
                        static_cast<float>(sampleRate));
    effect_->dispatcher(effect_, vstop::effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  // No block runs now: what the ring holds from before the device stopped is
  // old and is not played.
  ring_.Discard();
  playing_.store(true, std::memory_order_seq_cst);
}

void InProcessEngineHost::Release() {
  // Cleared before the engine is suspended. A HandleMidi already past its check can still push a
  // message, which the next Prepare discards.
  playing_.store(false, std::memory_order_seq_cst);
  if (effect_ != nullptr) effect_->dispatcher(effect_, vstop::effMainsChanged, 0, 0, nullptr, 0.0f);
}

void InProcessEngineHost::ProcessBlock(float* const* channels, int numChannels, int startSample,
                                       int numSamples) {
  if (numSamples <= 0) return;
  for (int c = 0; c < numChannels; ++c) std::fill_n(channels[c] + startSample, numSamples, 0.0f);

  int count = 0;
  // Drained even without an engine, so that old messages do not pile up in the ring.
  ring_.Drain([&](const MidiRing::Entry& entry) {
    auto& record = records_[static_cast<std::size_t>(count++)];
    for (int i = 0; i < 3; ++i) record.midiData[i] = static_cast<char>(entry.bytes[i]);
    record.midiData[3] = 0;
  });
  events_->numEvents = count;
  if (effect_ == nullptr) return;
  effect_->dispatcher(effect_, vstop::effProcessEvents, 0, 0, events_, 0.0f);

  float* outputs[kMaxOutputPointers] = {};
  if (numChannels >= 2) {
    outputs[0] = channels[0] + startSample;
    outputs[1] = channels[1] + startSample;
    effect_->processReplacing(effect_, nullptr, outputs, numSamples);
    return;
  }
  // Fewer than two channels: the engine writes what the device lacks into
  // scratch memory, in pieces of the scratch size.
  if (scratchFrames_ <= 0) return;  // never prepared: nothing safe to render into
  // With 512 scratch frames, a block of 1200 is rendered as 512, 512 and 176. The second half of
  // scratch_ stands in for channel 1, the first half for channel 0 when the device has no channel.
  for (int done = 0; done < numSamples;) {
    const int frames = std::min(numSamples - done, scratchFrames_);
    outputs[0] = numChannels >= 1 ? channels[0] + startSample + done : scratch_.data();
    outputs[1] = scratch_.data() + scratchFrames_;
    effect_->processReplacing(effect_, nullptr, outputs, frames);
    done += frames;
  }
}

void InProcessEngineHost::HandleMidi(const std::uint8_t* data, int size) {
  if (!playing_.load(std::memory_order_seq_cst)) return;
  // Tested before data[0] is read, so an empty message is dropped without touching data.
  if (size < 1 || size > 3) return;
  if (data[0] == 0xF0 || data[0] == 0xFE) return;
  ring_.Push(data, size);
}

}  // namespace zyq
