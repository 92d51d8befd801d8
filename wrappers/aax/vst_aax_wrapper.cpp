/*
 * Presents a VST 2 engine to an AAX host as an effect-parameters object. The constructor creates
 * and opens the engine; EffectInit then mirrors its parameters, sets the sample rate and switches
 * it on. Each RenderAudio call gathers MIDI and transport state, lets the engine process, and
 * moves the time on. The engine's own requests arrive at a static callback, which finds the
 * wrapper through the pointer stored in the engine's resvd1. timeInfo_ links the two directions:
 * rendering updates it and the engine reads it through that callback. Without an engine, chunk
 * calls for the known ID return errors and rendering gives silence.
 */
#include "wrappers/aax/vst_aax_wrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "plugin/vst2/plugin_base.h"
#include "wrappers/aax/aax_engine_loader.h"
#include "wrappers/aax/aax_trace.h"
#include "wrappers/aax/vst_aax_wrapper_gui.h"

namespace {

constexpr std::int32_t kEffFlagsIsSynth = 0x100;
constexpr std::int32_t kMidiRealtimeFlag = 1;  // kVstMidiEventIsRealtime
constexpr std::uint8_t kNoteOffVelocity = 64;
// Engines with more parameters than this are not believed.
constexpr std::int32_t kMaxEngineParameters = 100000;

}  // namespace

// --- Parameters -------------------------------------------------------------

ZYQ_AAX_CParameter::ZYQ_AAX_CParameter(VSTAAXWrapper* wrapper, std::int32_t engineIndex,
                                       std::string identifier, std::string name, float defaultValue)
    : AAX_CParameter<float>(std::move(identifier), std::move(name), defaultValue,
                            std::make_unique<AAX_CLinearTaperDelegate<float>>(0.0f, 1.0f),
                            std::make_unique<AAX_CNumberDisplayDelegate<float>>(2, 0), true),
      wrapper_(wrapper),
      engineIndex_(engineIndex) {}

// The base class stores the value first, so GetValue already returns the new one when it goes to
// the engine. The taper runs linearly from 0 to 1, so the engine receives the normalized value
// unchanged.
void ZYQ_AAX_CParameter::UpdateNormalizedValue(double value) {
  AAX_CParameter<float>::UpdateNormalizedValue(value);
  AEffect* effect = wrapper_ != nullptr ? wrapper_->effect() : nullptr;
  if (effect != nullptr) effect->setParameter(effect, engineIndex_, GetValue());
}

// --- Construction -----------------------------------------------------------

AAX_IEffectParameters* VSTAAXWrapper::Create() {
  return new VSTAAXWrapper();
}

VSTAAXWrapper::VSTAAXWrapper() {
  timeInfo_.sampleRate = 44100.0;
  timeInfo_.tempo = 120.0;
  timeInfo_.timeSigNumerator = 4;
  timeInfo_.timeSigDenominator = 4;
  timeInfo_.flags = kVstPpqPosValid | kVstTempoValid;
  effect_ = AaxEngineLoader().CreateEffect(&VSTAAXWrapper::AaxWrapperAudioMaster);
  AaxTrace("Created VST: %p\n", static_cast<void*>(effect_));
  if (effect_ == nullptr) return;
  isSynth_ = (effect_->flags & kEffFlagsIsSynth) != 0;
  // Must come before effOpen, so that requests the engine makes while opening find this wrapper.
  // Until then the callback can answer just the version, product string and can-do questions.
  effect_->resvd1 = reinterpret_cast<VstIntPtr>(this);
  Dispatch(effOpen);
}

// Dispatch does nothing once effect_ is null, so the editor is closed and processing switched off
// first. The engine itself is closed last.
VSTAAXWrapper::~VSTAAXWrapper() {
  if (gui_ != nullptr) {
    // The host closes the view first; when it did not, the GUI forgets this
    // effect so that its later calls reach nothing.
    Dispatch(effEditClose);
    gui_->EffectGone();
    gui_ = nullptr;
  }
  if (effect_ == nullptr) return;
  if (active_) {
    Dispatch(effMainsChanged, 0, 0);
    active_ = false;
  }
  AEffect* effect = effect_;
  // Cleared before effClose, so a callback or parameter change during the close does not call back
  // into the engine. For the same reason effClose goes straight to the dispatcher instead of
  // through Dispatch.
  effect_ = nullptr;
  effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

VstIntPtr VSTAAXWrapper::Dispatch(std::int32_t opcode, std::int32_t index, VstIntPtr value,
                                  void* ptr, float opt) const {
  // With no engine the answer is 0, which callers read as "nothing there": engineChunk, for
  // example, then reports an empty chunk.
  if (effect_ == nullptr) return 0;
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// Bypass is added first, so the engine's parameter i sits at index i + 1 in the host's list, while
// its identifier is the plain number i as text. With no engine, bypass is the one parameter.
AAX_Result VSTAAXWrapper::EffectInit() {
  if (bypass_ != nullptr) return AAX_SUCCESS;  // initialised before

  auto bypass = std::make_unique<AAX_CParameter<bool>>(
      kBypassId, kBypassName, false, std::make_unique<AAX_CBinaryTaperDelegate<bool>>(),
      std::make_unique<AAX_CBinaryDisplayDelegate<bool>>("bypass", "on"), true);
  bypass->SetNumberOfSteps(2);
  bypass->SetType(AAX_eParameterType_Discrete);
  // The manager takes ownership on the next line; bypass_ is a plain pointer for RenderAudio and
  // the mark that initialisation has run.
  bypass_ = bypass.get();
  mParameterManager.AddParameter(bypass.release());

  if (effect_ == nullptr) return AAX_SUCCESS;
  // A negative count becomes 0 and one of 250000 becomes 100000.
  const std::int32_t count = std::clamp(effect_->numParams, 0, kMaxEngineParameters);
  for (std::int32_t i = 0; i < count; ++i) {
    // Position i must stay the engine's parameter i: hostCallback looks identifiers up by the
    // engine's index and uses the list's size as its range check.
    identifiers_.push_back(std::to_string(i));
    char name[kNameBufferSize] = {};
    if (Dispatch(effVendorSpecific, kLongParameterNameRequest, i, name,
                 static_cast<float>(kNameBufferSize)) == 0) {
      // Wipes whatever the refused long-name request may have left before the standard name is
      // asked for.
      std::memset(name, 0, sizeof name);
      Dispatch(effGetParamName, i, 0, name);
    }
    name[kNameBufferSize - 1] = '\0';
    names_.emplace_back(name);
    // The engine's value at this moment becomes the parameter's default, limited to 0..1; 1.2
    // would become 1.0.
    const float value = static_cast<float>(AAX_LimitNormalized(effect_->getParameter(effect_, i)));
    auto* parameter = new ZYQ_AAX_CParameter(this, i, identifiers_.back(), names_.back(), value);
    parameters_.push_back(parameter);
    mParameterManager.AddParameter(parameter);
  }

  if (active_) Dispatch(effMainsChanged, 0, 0);
  double rate = 0.0;
  // A missing, non-finite or out-of-range host rate leaves sampleRate_ as it was.
  if (Controller() != nullptr && Controller()->GetSampleRate(&rate) == AAX_SUCCESS &&
      std::isfinite(rate) && rate >= Vst2::kMinSampleRate && rate <= Vst2::kMaxSampleRate) {
    sampleRate_ = rate;
  }
  // The engine reads the rate from the time info as well.
  timeInfo_.sampleRate = sampleRate_;
  // VST 2 expects the rate to be set while processing is off, so effMainsChanged with 1 comes
  // after it.
  Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate_));
  Dispatch(effMainsChanged, 0, 1);
  active_ = true;
  return AAX_SUCCESS;
}

// --- Chunks -----------------------------------------------------------------

AAX_Result VSTAAXWrapper::GetChunkIDFromIndex(std::int32_t index, AAX_CTypeID* chunkID) const {
  if (index != 0) return AAX_ERROR_INVALID_CHUNK_INDEX;
  if (chunkID == nullptr) return AAX_ERROR_NULL_OBJECT;
  *chunkID = kChunkId;
  return AAX_SUCCESS;
}

// Returns the size and points data at memory that still belongs to the engine, so copy it before
// calling the engine again. A failed or empty answer gives size 0 and a null pointer.
std::int64_t VSTAAXWrapper::engineChunk(void** data) const {
  *data = nullptr;
  const VstIntPtr size = Dispatch(effGetChunk, 0, 0, data);
  if (size <= 0 || *data == nullptr) {
    *data = nullptr;
    return 0;
  }
  return size;
}

namespace {

// The most chunk data GetChunk writes after a GetChunkSize that measured
// lastSize bytes; the reported size.
std::int64_t ChunkLimit(std::int64_t lastSize) {
  // The engine's data may grow between measuring and saving, so the limit is twice the measured
  // size plus headroom. The sum is done in 64 bits: 1.5 billion bytes doubled would overflow 32
  // bits, and the cap keeps the result within the chunk's signed fSize.
  return std::min<std::int64_t>(2 * lastSize + VSTAAXWrapper::kChunkHeadroom,
                                std::numeric_limits<std::int32_t>::max());
}

}  // namespace

// Reports an upper limit, not the exact size: 1000 measured bytes give 2000 plus the headroom. The
// measured size is kept so that GetChunk can apply the same limit.
AAX_Result VSTAAXWrapper::GetChunkSize(AAX_CTypeID chunkID, std::uint32_t* size) {
  AaxTrace("GetChunkSize, _vst is %p\n", static_cast<void*>(effect_));
  if (chunkID != kChunkId) return AAX_ERROR_INVALID_CHUNK_ID;
  if (effect_ == nullptr || size == nullptr) return AAX_ERROR_NULL_OBJECT;
  void* data = nullptr;
  lastChunkSize_ = engineChunk(&data);
  *size = static_cast<std::uint32_t>(ChunkLimit(lastChunkSize_));
  return AAX_SUCCESS;
}

AAX_Result VSTAAXWrapper::GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk,
                                   std::uint32_t recordBytes) {
  AaxTrace("GetChunk, _vst is %p\n", static_cast<void*>(effect_));
  if (chunkID != kChunkId) return AAX_ERROR_INVALID_CHUNK_ID;
  if (effect_ == nullptr || chunk == nullptr) return AAX_ERROR_NULL_OBJECT;
  void* data = nullptr;
  // Asked again because the patch may have changed since GetChunkSize. Data beyond the promised
  // limit is refused, not cut short.
  const std::int64_t size = engineChunk(&data);
  if (size > ChunkLimit(lastChunkSize_)) return AAX_ERROR_INCORRECT_CHUNK_SIZE;
  // The host's record must hold the data as well.
  if (recordBytes < kAAX_ChunkHeaderSize ||
      size > static_cast<std::int64_t>(recordBytes - kAAX_ChunkHeaderSize)) {
    return AAX_ERROR_INCORRECT_CHUNK_SIZE;
  }
  // Holds the real data length, which is usually below the size reported earlier. An empty engine
  // chunk gives a bare header with fSize 0 and still succeeds.
  chunk->fSize = static_cast<std::int32_t>(size);
  chunk->fVersion = kChunkVersion;
  chunk->fManufacturerID = kManufacturerId;
  chunk->fProductID = static_cast<AAX_CTypeID>(effect_->uniqueID);
  chunk->fPlugInID = kStereoPluginId;
  chunk->fChunkID = kChunkId;
  std::memcpy(chunk->fName, kChunkName, sizeof kChunkName);
  if (size > 0) {
    std::memcpy(reinterpret_cast<char*>(chunk) + kAAX_ChunkHeaderSize, data,
                static_cast<std::size_t>(size));
  }
  return AAX_SUCCESS;
}

AAX_Result VSTAAXWrapper::SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk,
                                   std::uint32_t recordBytes) {
  AaxTrace("SetChunk, _vst is %p\n", static_cast<void*>(effect_));
  // Unlike GetChunk, a foreign chunk ID is skipped without an error.
  if (chunkID != kChunkId) return AAX_SUCCESS;
  if (effect_ == nullptr || chunk == nullptr) return AAX_ERROR_NULL_OBJECT;
  // Outside input: the data the header claims must be in the host's record;
  // otherwise the engine is not asked and keeps its patch.
  if (recordBytes < kAAX_ChunkHeaderSize || chunk->fSize < 0 ||
      static_cast<std::uint32_t>(chunk->fSize) > recordBytes - kAAX_ChunkHeaderSize) {
    // The order of the tests matters. fSize can be read only once the record is known to hold a
    // header, and the unsigned subtraction would wrap for a shorter record. With 100 bytes after
    // the header, an fSize of 101 is refused.
    return AAX_ERROR_INCORRECT_CHUNK_SIZE;
  }
  const char* data = reinterpret_cast<const char*>(chunk) + kAAX_ChunkHeaderSize;
  // The engine's answer is not passed on: success means that the record was well formed, not that
  // the engine could read the patch.
  Dispatch(effSetChunk, 0, chunk->fSize, const_cast<char*>(data));
  return AAX_SUCCESS;
}

// --- Rendering --------------------------------------------------------------

void VSTAAXWrapper::readMidi(AAX_IMIDINode* node) {
  AAX_CMidiStream* stream = node != nullptr ? node->GetNodeBuffer() : nullptr;
  if (stream == nullptr || stream->mBuffer == nullptr) return;
  // Packets beyond the pool's capacity are dropped for this call.
  const std::uint32_t count =
      std::min<std::uint32_t>(stream->mBufferSize, quorvane::wrappers::kMaxNoteRecords);
  for (std::uint32_t i = 0; i < count; ++i) {
    const AAX_CMidiPacket& packet = stream->mBuffer[i];
    quorvane::wrappers::MidiRecord record;
    // Timestamps are unsigned and deltaFrames is signed, so the cap keeps a huge timestamp from
    // turning negative.
    record.deltaFrames = static_cast<std::int32_t>(
        std::min<std::uint32_t>(packet.mTimestamp, std::numeric_limits<std::int32_t>::max()));
    record.flags = packet.mIsImmediate ? kMidiRealtimeFlag : 0;
    for (int b = 0; b < 3; ++b) record.bytes[b] = packet.mData[b];
    record.noteOffVelocity = kNoteOffVelocity;
    pool_.AddNote(record);
  }
}

void VSTAAXWrapper::readTransport(AAX_IMIDINode* node) {
  // Without a transport the engine is told that playback is stopped, and the tempo stays as it
  // was.
  AAX_ITransport* transport = node != nullptr ? node->GetTransport() : nullptr;
  bool playing = false;
  if (transport != nullptr) {
    if (transport->IsTransportPlaying(&playing) != AAX_SUCCESS) playing = false;
    double tempo = 0.0;
    // A tempo the engine could not use keeps the last one.
    if (transport->GetCurrentTempo(&tempo) == AAX_SUCCESS && std::isfinite(tempo) && tempo > 0.0) {
      timeInfo_.tempo = tempo;
    }
  }
  if (playing) {
    // The flags still hold the previous call's state here, which is how a start is recognised. The
    // position therefore counts from the moment playback began, not from the host's song position.
    if ((timeInfo_.flags & kVstTransportPlaying) == 0) {
      // The transport has just started.
      timeInfo_.ppqPos = 0.0;
      timeInfo_.samplePos = 0.0;
    }
    timeInfo_.flags = kVstPpqPosValid | kVstTempoValid | kVstTransportPlaying;
  } else {
    // advanceTransport also runs while stopped, so the position is reset on each stopped call, and
    // the flag that marks it as valid is left out.
    timeInfo_.ppqPos = 0.0;
    timeInfo_.samplePos = 0.0;
    timeInfo_.flags = kVstTempoValid;
  }
}

void VSTAAXWrapper::advanceTransport(std::int32_t numSamples) {
  // Quarter notes in this block: 512 samples at 48000 Hz and tempo 120 give (1/60) / 400 * 512,
  // about 0.0213.
  const double quarters = (1.0 / 60.0) / (sampleRate_ / timeInfo_.tempo) * numSamples;
  // An extreme tempo could push the sum to infinity; the last finite position is kept instead.
  if (std::isfinite(timeInfo_.ppqPos + quarters)) timeInfo_.ppqPos += quarters;
  timeInfo_.samplePos += numSamples;
}

void VSTAAXWrapper::renderMono(float* input, float* output, std::int32_t numSamples) {
  // The engine's second channel goes to the scratch, so a long call is
  // rendered in pieces the scratch holds; the engine keeps events that
  // belong to later pieces.
  for (std::int32_t offset = 0; offset < numSamples; offset += kMonoScratchFrames) {
    const std::int32_t frames = std::min(numSamples - offset, kMonoScratchFrames);
    float* outputs[3] = {output + offset, monoScratch_, nullptr};
    float* inputs[3] = {nullptr, nullptr, nullptr};
    if (input != nullptr) {
      inputs[0] = input + offset;
      inputs[1] = input + offset;
    }
    // A mono input feeds both engine inputs; a synth, or a call without input, gets no input array
    // at all.
    effect_->processReplacing(effect_, isSynth_ || input == nullptr ? nullptr : inputs, outputs,
                              frames);
    for (std::int32_t i = 0; i < frames; ++i) {
      // output already holds the engine's first channel, so the mix is made in place. Averaging
      // keeps the level in range: 0.8 and 0.4 give 0.6.
      output[offset + i] = (output[offset + i] + monoScratch_[i]) * 0.5f;
    }
  }
}

void VSTAAXWrapper::RenderAudio(AAX_SInstrumentRenderInfo* info, const void* const*, std::int32_t) {
  if (info == nullptr) return;
  const bool bypassed = bypass_ != nullptr && bypass_->GetValue();
  // Cleared at the start of a call rather than after the dispatch, because the engine may still
  // read the event records while it processes the block.
  pool_.Clear();
  readMidi(info->mInputNode);
  const std::int32_t numSamples =
      info->mNumSamples != nullptr ? std::max(*info->mNumSamples, 0) : 0;
  readTransport(info->mTransportNode);

  std::uint32_t format = AAX_eStemFormat_Stereo;
  if (Controller() != nullptr) Controller()->GetOutputStemFormat(&format);
  const bool mono = AAX_StemChannelCount(format) == 1;
  float** outs = info->mAudioOutputs;
  float* out0 = outs != nullptr ? outs[0] : nullptr;
  // A mono host array may hold one channel, so the second entry is not read.
  float* out1 = outs != nullptr && !mono ? outs[1] : nullptr;

  if (bypassed || effect_ == nullptr) {
    // Silence; this call's MIDI is not handed over.
    for (float* channel : {out0, out1}) {
      if (channel != nullptr && numSamples > 0) {
        std::memset(channel, 0, sizeof(float) * static_cast<std::size_t>(numSamples));
      }
    }
  } else {
    // VST 2 wants a block's events before its audio. They are handed over even when the call has 0
    // samples.
    if (pool_.Count() > 0) Dispatch(effProcessEvents, 0, 0, pool_.Events());
    float** ins = info->mAudioInputs;
    float* in0 = ins != nullptr ? ins[0] : nullptr;
    if (numSamples > 0 && out0 != nullptr && mono) {
      renderMono(in0, out0, numSamples);
    } else if (numSamples > 0 && out0 != nullptr && out1 != nullptr) {
      float* outputs[3] = {out0, out1, nullptr};
      float* in1 = ins != nullptr ? ins[1] : nullptr;
      float* inputs[3] = {in0, in1, nullptr};
      // The engine gets either both inputs or none; one missing channel drops the pair.
      const bool withInputs = !isSynth_ && in0 != nullptr && in1 != nullptr;
      effect_->processReplacing(effect_, withInputs ? inputs : nullptr, outputs, numSamples);
    }
  }
  // Runs after processing, so the engine sees the block's start position when it asks for the
  // time. It runs under bypass too, so the position keeps moving.
  advanceTransport(numSamples);
}

// --- Host callback ----------------------------------------------------------

VstIntPtr VSTAAXWrapper::AaxWrapperAudioMaster(AEffect* effect, int opcode, int index,
                                               VstIntPtr value, void* ptr, float) {
  // Null while the engine is still being created, since resvd1 is filled in afterwards; requests
  // that need a wrapper then return 0.
  VSTAAXWrapper* wrapper = effect != nullptr && effect->resvd1 != 0
                               ? reinterpret_cast<VSTAAXWrapper*>(effect->resvd1)
                               : nullptr;
  switch (opcode) {
    case audioMasterVersion:
      return 1;
    case audioMasterGetProductString:
      if (ptr == nullptr) return 0;
      Vst2::CopyText(static_cast<char*>(ptr), kHostProductString,
                     Vst2::kMaxProductStringLength - 1);
      return 1;
    case audioMasterCanDo:
      return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1
                                                                                             : 0;
    default:
      return wrapper != nullptr ? wrapper->hostCallback(opcode, index, value, ptr) : 0;
  }
}

VstIntPtr VSTAAXWrapper::hostCallback(int opcode, int index, VstIntPtr value, void*) {
  // For edit requests index is a parameter number and has to be checked; for audioMasterSizeWindow
  // it is a size handed to the view.
  const bool known = index >= 0 && static_cast<std::size_t>(index) < identifiers_.size();
  switch (opcode) {
    case audioMasterAutomate: {
      if (!known) return 0;
      // The engine's current value is read back, as the value sent with the callback is not passed
      // on to this method.
      const float current = effect_ != nullptr ? effect_->getParameter(effect_, index) : 0.0f;
      SetParameterNormalizedValue(identifiers_[static_cast<std::size_t>(index)].c_str(), current);
      return 0;
    }
    case audioMasterGetTime:
      // The engine gets a pointer to the wrapper's own struct, which later render calls change in
      // place.
      return reinterpret_cast<VstIntPtr>(&timeInfo_);
    case audioMasterSizeWindow:
      if (gui_ != nullptr) gui_->ResizeView(index, static_cast<std::int32_t>(value));
      return 1;
    case audioMasterBeginEdit:
      if (known) TouchParameter(identifiers_[static_cast<std::size_t>(index)].c_str());
      return 0;
    case audioMasterEndEdit:
      if (known) ReleaseParameter(identifiers_[static_cast<std::size_t>(index)].c_str());
      return 0;
    default:
      return 0;
  }
}
