/*
 * Presents a VST2-style engine as a VST3 plug-in. initialize loads the engine and builds the buses
 * and parameters from its answers; process turns transport, notes and parameter changes into a
 * time record, sorted MIDI events and setParameter calls before the engine renders. The engine's
 * own requests come back through a static callback, which finds the plug-in through resvd1 or,
 * during construction, through g_currentInstance. A null effect_ means that there is no engine.
 * Parameter ids are shared by several methods: engine parameters come first, then the MIDI
 * controllers channel by channel, with the program change id set apart from both.
 */
#include "wrappers/vst3/generic_vst3_plugin.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "wrappers/vst3/plugin_view.h"
#include "wrappers/vst3/state_stream.h"
#include "wrappers/vst3/text_conversion.h"
#include "wrappers/vst3/vst3_engine_loader.h"

namespace Steinberg::Vst {

namespace {

// The plug-in whose initialize ran last: the host callback's answer for an
// engine that is still being built and not yet tied to its plug-in.
std::atomic<GenericVst3Plugin*> g_currentInstance{nullptr};

// Sent to the engine as the size for long parameter names, and also the limit when a bus name is
// read from the engine's memory.
constexpr std::size_t kNameBufferSize = 2048;
// The most channels handed to the engine in each direction, counted over all buses together.
constexpr int32 kMaxChannelPointers = 16;
// Bus lists of an engine beyond this many entries are not believed.
constexpr std::int64_t kMaxBusEntries = 64;
constexpr int32 kMidiRealtimeFlag = 1;  // kVstMidiEventIsRealtime
constexpr int32 kEffFlagsIsSynth = 0x100;

// A host value as a normalised value: limited to 0..1, NaN as 0.
double Normalized(double value) {
  // Written as a negated comparison because NaN fails every comparison and so lands here too.
  if (!(value > 0.0)) return 0.0;
  return value > 1.0 ? 1.0 : value;
}

// truncate(value * scale), at most limit.
int32 Scaled(double value, double scale, int32 limit) {
  // Limiting before the cast keeps the product within int32. With scale 128 and limit 127, 0.5
  // gives 64, while 1.0 gives 128 and is cut to 127.
  const auto scaled = static_cast<int32>(Normalized(value) * scale);
  return scaled > limit ? limit : scaled;
}

// An event's offset within a call of numSamples frames: an offset outside
// the call (a careless host's) is moved to its nearest frame, so that no
// event outlives the call it came with.
int32 SampleOffset(int32 offset, int32 numSamples) {
  // In a call of 64 frames offset 64 becomes 63. In a call of 0 frames this yields -1, which the
  // next line turns into 0.
  if (offset >= numSamples) offset = numSamples - 1;
  return offset < 0 ? 0 : offset;
}

// A note-on velocity as a MIDI velocity; a velocity that is not a finite
// number plays no note (-1).
int32 NoteOnVelocity(float velocity) {
  // Tested before scaling, since Normalized would turn NaN into 0 and infinity into 1 and so hide
  // them.
  if (!std::isfinite(velocity)) return -1;
  return Scaled(velocity, 128.0, 127);
}

// The VST2 process level of a VST3 processing mode: an offline render is
// offline (the engine then does its idle work, a patch load among it, within
// the process call instead of leaving it to its idle thread); realtime and
// prefetch renders are realtime, and never wait.
std::int32_t ProcessLevelOf(int32 processMode) {
  return processMode == kOffline ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
}

// Bus configuration request record (16 bytes).
struct BusRecord {
  std::uint8_t bytes[16];
};

}  // namespace

FUID GenericVst3Plugin::ClassId() {
  FUID id;
  id.fromString(kClassIdText);
  return id;
}

FUnknown* GenericVst3Plugin::createInstance(void*) {
  auto* plugin = new (std::nothrow) GenericVst3Plugin();
  if (plugin == nullptr) return nullptr;
  // FUnknown is a base of more than one inherited interface, so the conversion has to name the
  // path it takes.
  return static_cast<IAudioProcessor*>(plugin);
}

// hostCallback hands out timeInfo_ at any time, even while the engine is being built, so it needs
// usable values before the first process call.
GenericVst3Plugin::GenericVst3Plugin() {
  timeInfo_.sampleRate = 44100.0;
  timeInfo_.tempo = 120.0;
  timeInfo_.timeSigNumerator = 4;
  timeInfo_.timeSigDenominator = 4;
  timeInfo_.flags = kVstPpqPosValid | kVstTempoValid;
  // smpteOffset and smpteFrameRate (offsets 72 and 76 of the public record,
  // named differently in FST's) stay 0.
}

GenericVst3Plugin::~GenericVst3Plugin() {
  // Covers a host that releases the plug-in without terminate. After terminate the engine is
  // already gone and nothing is closed twice.
  closeEngine();
  GenericVst3Plugin* self = this;
  // Clears the global only if it still names this object, so that a plug-in initialized later
  // keeps its entry.
  g_currentInstance.compare_exchange_strong(self, nullptr);
}

// Without an engine this gives 0, which callers take as "not answered", so they need no test of
// their own for that case.
VstIntPtr GenericVst3Plugin::dispatch(int32 opcode, int32 index, VstIntPtr value, void* ptr,
                                      float opt) const {
  if (effect_ == nullptr) return 0;
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// --- initialize and terminate -------------------------------------------

tresult PLUGIN_API GenericVst3Plugin::initialize(FUnknown* context) {
  // The host's name is fetched before the engine is created, because the engine may ask for it
  // from its constructor.
  hostName_.clear();
  if (context != nullptr) {
    IHostApplication* host = nullptr;
    if (context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&host)) ==
            kResultOk &&
        host != nullptr) {
      String128 name{};
      if (host->getName(name) == kResultOk) {
        // Guarantees an end to the text even when the host filled all 128 units.
        name[127] = 0;
        hostName_ = quorvane::vst3::Utf16ToUtf8(name, 128);
      }
      host->release();
    }
  }
  const tresult base = UnifiedComponent::initialize(context);
  if (base != kResultOk) return base;
  // Keeps a repeated call from loading a second engine and adding the buses and parameters twice.
  if (effect_ != nullptr) return kResultOk;  // already initialized

  // The engine asks its host for names while it is being built, before it
  // can be tied to this plug-in.
  g_currentInstance.store(this);
  AEffect* effect = Vst3EngineLoader().CreateEffect(&GenericVst3Plugin::Vst3WrapperAudioMaster);
  if (effect == nullptr) return kInternalError;
  effect_ = effect;
  // From here on the callback finds this plug-in through the engine itself, so several instances
  // can run side by side while g_currentInstance names only the latest.
  effect_->resvd1 = reinterpret_cast<VstIntPtr>(this);

  dispatch(effOpen);
  // The count is stored because all later ids are computed from it; a negative count is taken as
  // 0.
  engineParameterCount_ = std::max<int32>(effect_->numParams, 0);
  // The answer is ignored: the question itself is what tells the engine that it runs inside this
  // wrapper.
  dispatch(effCanDo, 0, 0, const_cast<char*>("zyqIsRunningOnVST3Wrapper"));
  isSynth_ = (effect_->flags & kEffFlagsIsSynth) != 0;
  receivesMidi_ = dispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")) != 0;

  // Has to come before the buses are added. Both VST3 bus lists follow the order of these vectors,
  // and process relies on equal indices.
  readBusDescriptions();
  for (const BusDescription& bus : inputBuses_) {
    addAudioInput(bus.name.c_str(), bus.channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo);
  }
  for (const BusDescription& bus : outputBuses_) {
    addAudioOutput(bus.name.c_str(), bus.channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo);
  }
  if (receivesMidi_) addEventInput("MIDI In", 1);

  addParameters();
  return kResultOk;
}

void GenericVst3Plugin::readBusDescriptions() {
  // An engine without this ability gets a stereo output and, unless it is a synth, a stereo input.
  // One that claims the ability but returns no entries gets no audio buses.
  if (dispatch(effCanDo, 0, 0, const_cast<char*>("zyqIOConfig")) != 0) {
    inputBuses_ = readBusList(kBusInputsSelector);
    outputBuses_ = readBusList(kBusOutputsSelector);
    return;
  }
  inputBuses_.clear();
  outputBuses_.clear();
  if (!isSynth_) inputBuses_.push_back({"Input", 2});
  outputBuses_.push_back({"Output", 2});
}

// First asks for the number of entries with command 1, then for each entry with command 4. The
// selector chooses between inputs and outputs. A refused count gives an empty list.
std::vector<GenericVst3Plugin::BusDescription> GenericVst3Plugin::readBusList(
    float selector) const {
  std::vector<BusDescription> list;
  BusRecord record{};
  if (dispatch(effVendorSpecific, kBusConfigurationRequest, 1, &record, selector) == 0) {
    return list;
  }
  std::int64_t count = 0;
  std::memcpy(&count, record.bytes, sizeof count);
  if (count < 0) count = 0;
  // A larger count is cut, not rejected: of 1000 claimed entries the first 64 are asked for.
  if (count > kMaxBusEntries) count = kMaxBusEntries;
  for (std::int64_t i = 0; i < count; ++i) {
    // Reset for each entry so that nothing of the previous answer is read as part of this one.
    record = BusRecord{};
    // The entry index sits above the low 16 bits, so entry 2 is asked for as 0x20004.
    const VstIntPtr value = 4 | (static_cast<VstIntPtr>(i) << 16);
    if (dispatch(effVendorSpecific, kBusConfigurationRequest, value, &record, selector) == 0) {
      continue;
    }
    BusDescription bus;
    // The record holds the channel count at byte 0 and a pointer to the name at byte 8. The name
    // is copied, because its memory belongs to the engine, and the search for its end is bounded.
    std::memcpy(&bus.channels, record.bytes, sizeof bus.channels);
    const char* name = nullptr;
    std::memcpy(&name, record.bytes + 8, sizeof name);
    if (name != nullptr) bus.name.assign(name, strnlen(name, kNameBufferSize));
    list.push_back(std::move(bus));
  }
  return list;
}

// Lays out the ids that readParameterChanges and getMidiControllerAssignment compute again: engine
// parameter i has id i, and a controller has n + channel * kControllersPerChannel + controller. A
// change to the formula has to be made in all three places.
void GenericVst3Plugin::addParameters() {
  const int32 n = engineParameterCount_;
  for (int32 i = 0; i < n; ++i) {
    char name[kNameBufferSize] = {};
    if (dispatch(effVendorSpecific, kLongParameterNameRequest, i, name,
                 static_cast<float>(kNameBufferSize)) == 0) {
      // A refused request may have left bytes behind, so the buffer is cleared before the engine
      // writes its short name.
      std::memset(name, 0, sizeof name);
      dispatch(effGetParamName, i, 0, name);
    }
    // Ends the text even if the engine filled the whole buffer.
    name[kNameBufferSize - 1] = '\0';
    const double value = Normalized(effect_->getParameter(effect_, i));
    parameters.addParameter(new GenericParameter(effect_, static_cast<ParamID>(i), name, value));
  }
  for (int32 channel = 0; channel < kMidiChannels; ++channel) {
    for (int32 controller = 0; controller < kControllersPerChannel; ++controller) {
      const auto id = static_cast<ParamID>(n + channel * kControllersPerChannel + controller);
      parameters.addParameter(new MidiParameter(effect_, id, controller));
    }
  }
  programChangeId_ = static_cast<ParamID>(n + kProgramChangeOffset);

  String128 root{};
  quorvane::vst3::Utf8ToUtf16("Root", root, 128);
  addUnit(new Unit(root, kRootUnitId, kNoParentUnitId, static_cast<int32>(programChangeId_)));

  ParameterInfo info{};
  info.id = programChangeId_;
  quorvane::vst3::Utf8ToUtf16("ProgramChange", info.title, 128);
  // Matches the scale of 128 in readParameterChanges: step 5 is 5/128 and gives program 5 again.
  // Step 128 is limited to program 127.
  info.stepCount = 128;
  info.defaultNormalizedValue = 0.0;
  info.unitId = kRootUnitId;
  info.flags = ParameterInfo::kIsProgramChange;
  parameters.addParameter(info);
}

// Shared by terminate and the destructor. The view is told first, while the engine still exists,
// so that it can let go of it.
void GenericVst3Plugin::closeEngine() {
  if (view_ != nullptr) view_->EngineGone();
  if (effect_ == nullptr) return;
  AEffect* effect = effect_;
  // Processing is switched off while effect_ is still set, since dispatch does nothing without it.
  dispatch(effMainsChanged, 0, 0);
  // Cleared before effClose so that a callback the engine makes while closing does not reach into
  // it again. The close itself therefore goes through the local pointer and not through dispatch.
  effect_ = nullptr;
  engineParameterCount_ = 0;
  effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

tresult PLUGIN_API GenericVst3Plugin::terminate() {
  closeEngine();
  inputBuses_.clear();
  outputBuses_.clear();
  return UnifiedComponent::terminate();
}

// --- IComponent and IAudioProcessor -------------------------------------

tresult PLUGIN_API GenericVst3Plugin::setActive(TBool state) {
  if (effect_ == nullptr) return kResultFalse;
  if (state) {
    // Set before the engine is switched on, because it may ask for the process level from within
    // that call.
    processLevel_.store(ProcessLevelOf(processSetup_.processMode), std::memory_order_relaxed);
    timeInfo_.sampleRate = processSetup_.sampleRate;
    // The rate has to be known before effMainsChanged turns processing on, when an engine may
    // prepare for it.
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(processSetup_.sampleRate));
    dispatch(effMainsChanged, 0, 1);
  } else {
    dispatch(effMainsChanged, 0, 0);
  }
  return kResultTrue;
}

// The engine fixes the bus layout, so every proposal is refused and the host has to keep the
// announced arrangements.
tresult PLUGIN_API GenericVst3Plugin::setBusArrangements(SpeakerArrangement*, int32,
                                                         SpeakerArrangement*, int32) {
  return kResultFalse;
}

// Fills the record the engine gets from audioMasterGetTime. The quarter-note position is not the
// host's but a running sum of call lengths, which starts at 0 whenever playback begins.
void GenericVst3Plugin::readTransport(const ProcessContext& context, int32 numSamples) {
  VstTimeInfo& t = timeInfo_;
  t.samplePos = static_cast<double>(context.projectTimeSamples);
  t.sampleRate = context.sampleRate;
  t.tempo = context.tempo;
  t.timeSigNumerator = context.timeSigNumerator;
  t.timeSigDenominator = context.timeSigDenominator;
  t.samplesToNextClock = context.samplesToNextClock;
  t.barStartPos = context.barPositionMusic;
  t.cycleStartPos = context.cycleStartMusic;
  t.cycleEndPos = context.cycleEndMusic;
  const bool playing = (context.state & ProcessContext::kPlaying) != 0;
  // t.flags still holds the previous call's state here, which is how the start of playback is
  // noticed. It has to be read before the flags are rebuilt below.
  if (playing && (t.flags & kVstTransportPlaying) == 0) {
    // The transport has just started.
    t.ppqPos = 0.0;
    t.flags = kVstTempoValid;
  } else {
    // The call's length in quarter notes; the position also runs on while
    // the transport is stopped.
    const double quarters = (1.0 / 60.0) / (t.sampleRate / t.tempo) * numSamples;
    // A sample rate of 0 makes the length infinite. Such a value is left out, since a running sum
    // could not recover from it.
    if (std::isfinite(quarters) && std::isfinite(t.ppqPos + quarters)) t.ppqPos += quarters;
    t.flags = kVstPpqPosValid | kVstTempoValid;
  }
  if (playing) t.flags |= kVstTransportPlaying;
  if ((context.state & ProcessContext::kCycleActive) != 0) t.flags |= kVstTransportCycleActive;
  if ((context.state & ProcessContext::kRecording) != 0) t.flags |= kVstTransportRecording;
}

// Note events are outside input: a pitch outside 0..127 or a note-on
// velocity that is not a number gives no record, a channel is limited to
// 0..15, a finite velocity to 0..1 and the offset to the call.
void GenericVst3Plugin::readNoteEvents(IEventList& events, int32 numSamples) {
  // Notes beyond the limit of the pool are dropped for this call, not carried over to the next.
  const int32 count = std::min<int32>(events.getEventCount(), quorvane::wrappers::kMaxNoteRecords);
  for (int32 i = 0; i < count; ++i) {
    Event event{};
    if (events.getEvent(i, event) != kResultOk) continue;
    quorvane::wrappers::MidiRecord record;
    record.deltaFrames = SampleOffset(event.sampleOffset, numSamples);
    record.flags = (event.flags & Event::kIsLive) != 0 ? kMidiRealtimeFlag : 0;
    if (event.type == Event::kNoteOnEvent) {
      const int16 channel = std::clamp<int16>(event.noteOn.channel, 0, 15);
      const int32 velocity = NoteOnVelocity(event.noteOn.velocity);
      // The negative velocity is NoteOnVelocity's sign for a value that was not a finite number.
      if (event.noteOn.pitch < 0 || event.noteOn.pitch > 127 || velocity < 0) continue;
      record.noteLength = event.noteOn.length;
      // Channel 2, pitch 60 and velocity 0.5 give the bytes 92 3C 40.
      record.bytes[0] = static_cast<std::uint8_t>(0x90 + channel);
      record.bytes[1] = static_cast<std::uint8_t>(event.noteOn.pitch);
      record.bytes[2] = static_cast<std::uint8_t>(velocity);
      record.noteOffVelocity = 64;
    } else if (event.type == Event::kNoteOffEvent) {
      const int16 channel = std::clamp<int16>(event.noteOff.channel, 0, 15);
      if (event.noteOff.pitch < 0 || event.noteOff.pitch > 127) continue;
      // The release velocity of the event is not passed on.
      record.bytes[0] = static_cast<std::uint8_t>(0x80 + channel);
      record.bytes[1] = static_cast<std::uint8_t>(event.noteOff.pitch);
    } else {
      continue;
    }
    pool_.AddNote(record);
  }
}

// Takes only the last point of each queue, so a parameter moves at most once per call however
// finely the host automates it.
void GenericVst3Plugin::readParameterChanges(IParameterChanges& changes, int32 numSamples) {
  const auto n = static_cast<ParamID>(engineParameterCount_);
  const int32 queues = changes.getParameterCount();
  for (int32 q = 0; q < queues; ++q) {
    IParamValueQueue* queue = changes.getParameterData(q);
    if (queue == nullptr) continue;
    const ParamID id = queue->getParameterId();
    const int32 points = queue->getPointCount();
    int32 offset = 0;
    ParamValue value = 0.0;
    const bool read = points > 0 && queue->getPoint(points - 1, offset, value) == kResultOk;
    if (!read) {
      offset = 0;
      value = 0.0;
    }
    quorvane::wrappers::MidiRecord record;
    record.deltaFrames = SampleOffset(offset, numSamples);
    // Tested before the ranges, because this id lies above the engine's parameters and would
    // otherwise be read as a controller. The message always goes to the first MIDI channel.
    if (id == programChangeId_) {
      record.bytes[0] = 0xC0;
      record.bytes[1] = static_cast<std::uint8_t>(Scaled(value, 128.0, 127));
      pool_.AddParameterRecord(record);
    } else if (id < n) {
      // Without a readable point an engine parameter keeps its value, whereas the MIDI ids go on
      // with value 0 at offset 0. The value is set at once, so it holds for the whole call and
      // arrives before the MIDI events.
      if (read) {
        effect_->setParameter(effect_, static_cast<int>(id), static_cast<float>(Normalized(value)));
      }
    } else {
      // Reverses the id formula of addParameters. Ids beyond the last channel belong to no
      // controller and are skipped.
      const ParamID channel = (id - n) / kControllersPerChannel;
      const ParamID controller = (id - n) % kControllersPerChannel;
      if (channel >= static_cast<ParamID>(kMidiChannels)) continue;
      if (controller == static_cast<ParamID>(kPitchBendController)) {
        // Pitch bend has 14 bits, sent low seven first: 0.5 gives 8192, the bytes 00 40 and so the
        // centre, while 1.0 gives 16383 and the bytes 7F 7F.
        const int32 bend = Scaled(value, 16384.0, 16383);
        record.bytes[0] = static_cast<std::uint8_t>(0xE0 + channel);
        record.bytes[1] = static_cast<std::uint8_t>(bend & 0x7F);
        record.bytes[2] = static_cast<std::uint8_t>(bend >> 7);
      } else if (controller == static_cast<ParamID>(kAftertouchController)) {
        record.bytes[0] = static_cast<std::uint8_t>(0xD0 + channel);
        record.bytes[1] = static_cast<std::uint8_t>(Scaled(value, 128.0, 127));
      } else {
        record.bytes[0] = static_cast<std::uint8_t>(0xB0 + channel);
        record.bytes[1] = static_cast<std::uint8_t>(controller);
        record.bytes[2] = static_cast<std::uint8_t>(Scaled(value, 128.0, 127));
      }
      pool_.AddParameterRecord(record);
    }
  }
}

tresult PLUGIN_API GenericVst3Plugin::process(ProcessData& data) {
  if (effect_ == nullptr) {
    // No engine: silence, and nothing reaches a missing engine.
    for (int32 k = 0; k < data.numOutputs && data.outputs != nullptr && data.numSamples > 0; ++k) {
      AudioBusBuffers& bus = data.outputs[k];
      for (int32 c = 0; c < bus.numChannels && bus.channelBuffers32 != nullptr; ++c) {
        if (bus.channelBuffers32[c] != nullptr) {
          std::memset(bus.channelBuffers32[c], 0,
                      sizeof(float) * static_cast<std::size_t>(data.numSamples));
        }
      }
    }
    return kResultTrue;
  }
  // Relaxed order is enough, since the level stands alone and no other data is published with it.
  processLevel_.store(ProcessLevelOf(data.processMode), std::memory_order_relaxed);
  // Removes the previous call's events before new ones are added; otherwise they would play again.
  pool_.Clear();
  if (data.processContext != nullptr) readTransport(*data.processContext, data.numSamples);
  if (data.inputEvents != nullptr) readNoteEvents(*data.inputEvents, data.numSamples);
  if (data.inputParameterChanges != nullptr) {
    readParameterChanges(*data.inputParameterChanges, data.numSamples);
  }
  if (pool_.Count() > 0) {
    // Notes were added before parameter records, each group with its own offsets, so sorting is
    // needed to give the engine one list in time order.
    pool_.SortByDeltaFrames();
    dispatch(effProcessEvents, 0, 0, pool_.Events());
  }
  // 64-bit buffers are refused at setup (canProcessSampleSize); a host that
  // sends them anyway gets its events delivered and no audio written.
  if (data.numSamples <= 0 || data.symbolicSampleSize != kSample32) return kResultTrue;

  // One entry more than the limit, so that a null pointer always follows the last channel used.
  float* outputs[kMaxChannelPointers + 1] = {};
  float* inputs[kMaxChannelPointers + 1] = {};
  // Packs the channels of all buses into one array, as VST2 expects. Output buses of 2 and 1
  // channels fill entries 0 to 2. A bus contributes only if its channel count equals the one the
  // engine gave.
  auto collect = [](float** array, const AudioBusBuffers* buffers, int32 count,
                    const std::vector<BusDescription>& buses) {
    int32 used = 0;
    for (int32 k = 0; buffers != nullptr && k < count && k < static_cast<int32>(buses.size());
         ++k) {
      const AudioBusBuffers& bus = buffers[k];
      if (bus.numChannels == 0 || bus.numChannels != buses[static_cast<std::size_t>(k)].channels ||
          bus.channelBuffers32 == nullptr) {
        continue;
      }
      for (int32 c = 0; c < bus.numChannels && used < kMaxChannelPointers; ++c) {
        array[used++] = bus.channelBuffers32[c];
      }
    }
  };
  collect(outputs, data.outputs, data.numOutputs, outputBuses_);
  collect(inputs, data.inputs, data.numInputs, inputBuses_);
  effect_->processReplacing(effect_, inputs, outputs, data.numSamples);
  return kResultTrue;
}

// --- State --------------------------------------------------------------

tresult GenericVst3Plugin::getComponentStream(IBStream* state) {
  if (state == nullptr || effect_ == nullptr) return kResultFalse;
  void* chunk = nullptr;
  const VstIntPtr size = dispatch(effGetChunk, 0, 0, &chunk);
  // The stream takes a 32-bit length, so a larger state is refused instead of cut. The memory
  // stays the engine's and is not freed here.
  if (size <= 0 || chunk == nullptr || size > INT32_MAX) return kResultFalse;
  int32 written = 0;
  state->write(chunk, static_cast<int32>(size), &written);
  return kResultTrue;
}

tresult GenericVst3Plugin::setComponentStream(IBStream* state) {
  if (state == nullptr || effect_ == nullptr) return kResultFalse;
  int64 length = 0;
  // Seeking to the end yields the length, so the buffer can be sized before reading; the position
  // is then moved back to the start.
  if (state->seek(0, IBStream::kIBSeekEnd, &length) == kResultFalse || length <= 0 ||
      length > INT32_MAX) {
    return kResultFalse;
  }
  if (state->seek(0, IBStream::kIBSeekSet, nullptr) == kResultFalse) return kResultFalse;
  std::vector<std::uint8_t> bytes;
  // The length comes from the stream and may be more than memory allows. The exception is caught
  // here so that it does not cross the plug-in interface into the host.
  try {
    bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return kResultFalse;
  }
  // A stream may answer a read with fewer bytes than asked (chunked host
  // streams do): read on until the state is whole or the stream ends.
  std::size_t filled = 0;
  // With a host that gives 32768 bytes at a time, a state of 100000 bytes takes four reads, the
  // last of 1696. A read of nothing ends the attempt, and a count above the request is refused
  // because it would carry filled past the buffer.
  while (filled < bytes.size()) {
    int32 got = 0;
    const auto wanted = static_cast<int32>(bytes.size() - filled);
    if (state->read(bytes.data() + filled, wanted, &got) != kResultOk || got <= 0 || got > wanted)
      return kResultFalse;
    filled += static_cast<std::size_t>(got);
  }
  const quorvane::vst3::StateChunk chunk = quorvane::vst3::FindStateChunk(bytes);
  if (!chunk.ok) {
    if (chunk.message != nullptr) {
      std::fputs(chunk.message, stdout);
      std::fflush(stdout);
    }
    return kResultFalse;
  }
  // The engine gets a pointer into the local buffer, which is gone when this method returns, so it
  // has to copy what it keeps.
  const VstIntPtr taken =
      dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size), bytes.data() + chunk.offset);
  return taken != 0 ? kResultTrue : kResultFalse;
}

// --- IEditController ----------------------------------------------------

ParamValue PLUGIN_API GenericVst3Plugin::getParamNormalized(ParamID id) {
  // Controller and program change ids have no value in the engine and read as 0.
  if (effect_ == nullptr || id >= static_cast<ParamID>(engineParameterCount_)) return 0.0;
  return static_cast<ParamValue>(effect_->getParameter(effect_, static_cast<int>(id)));
}

IPlugView* PLUGIN_API GenericVst3Plugin::createView(FIDString name) {
  if (name == nullptr || std::strcmp(name, ViewType::kEditor) != 0) return nullptr;
  auto* view = new (std::nothrow) View(this);
  if (view == nullptr) return nullptr;
  // Only a plain pointer back to the newest view, used for resizing and for EngineGone. The
  // returned object is the host's to release, and viewDestroyed removes the pointer.
  view_ = view;
  return view;
}

void GenericVst3Plugin::viewDestroyed(View* view) {
  // An older view that ends after a newer one was made must not clear the newer one's entry.
  if (view_ == view) view_ = nullptr;
}

tresult PLUGIN_API GenericVst3Plugin::getMidiControllerAssignment(int32, int16 channel,
                                                                  CtrlNumber midiControllerNumber,
                                                                  ParamID& id) {
  // As unsigned numbers negative inputs become very large, so one comparison rejects both ends: -1
  // turns into 4294967295.
  const auto c = static_cast<uint32>(static_cast<int32>(channel));
  const auto controller = static_cast<uint32>(static_cast<int32>(midiControllerNumber));
  if (c >= static_cast<uint32>(kMidiChannels) ||
      controller >= static_cast<uint32>(kControllersPerChannel)) {
    return kResultFalse;
  }
  // With 40 engine parameters, controller 7 on channel 0 has id 47, the same id that addParameters
  // gave it.
  id = static_cast<ParamID>(engineParameterCount_) + c * kControllersPerChannel + controller;
  return kResultTrue;
}

// --- Host callback ------------------------------------------------------

VstIntPtr PLUGIN_API GenericVst3Plugin::Vst3WrapperAudioMaster(AEffect* effect, int opcode,
                                                               int index, VstIntPtr value,
                                                               void* ptr, float) {
  GenericVst3Plugin* plugin = nullptr;
  // While the engine is being built it either has no record yet or one without resvd1, so the
  // plug-in initialized last is taken instead.
  if (effect != nullptr && effect->resvd1 != 0) {
    plugin = reinterpret_cast<GenericVst3Plugin*>(effect->resvd1);
  } else {
    plugin = g_currentInstance.load();
  }
  // These two answers need no plug-in, so they are given before the test for a missing one.
  if (opcode == audioMasterVersion) return 1;
  if (opcode == audioMasterCanDo) {
    return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
  }
  if (plugin == nullptr) return 0;
  return plugin->hostCallback(effect, opcode, index, value, ptr);
}

VstIntPtr GenericVst3Plugin::hostCallback(AEffect*, int opcode, int index, VstIntPtr value,
                                          void* ptr) {
  switch (opcode) {
    case audioMasterAutomate: {
      if (index < 0) return 0;
      // The value is read from the engine, as the callback's own float argument is not passed on.
      // An index beyond the engine's parameters, or an engine not yet tied, gives 0.
      const float current = effect_ != nullptr && index < engineParameterCount_
                                ? effect_->getParameter(effect_, index)
                                : 0.0f;
      performEdit(static_cast<ParamID>(index), Normalized(current));
      return 0;
    }
    case audioMasterGetTime:
      // The engine gets the address of the member, not a copy. Its contents change with the next
      // process call, whatever fields were asked for.
      return reinterpret_cast<VstIntPtr>(&timeInfo_);
    case audioMasterGetCurrentProcessLevel:
      return processLevel_.load(std::memory_order_relaxed);
    case audioMasterSizeWindow:
      if (view_ == nullptr) return 0;
      // VST2 passes the wanted width as index and the height as value.
      return view_->RequestResize(index, static_cast<int32>(value)) ? 1 : 0;
    case audioMasterGetProductString:
      if (ptr == nullptr) return 0;
      quorvane::vst3::CopyUtf8(hostName_, static_cast<char*>(ptr), kHostNameBufferSize);
      return 1;
    case audioMasterBeginEdit:
      // A negative index would turn into a huge unsigned id, so it is ignored here and at the end
      // of the edit.
      if (index >= 0) beginEdit(static_cast<ParamID>(index));
      return 0;
    case audioMasterEndEdit:
      if (index >= 0) endEdit(static_cast<ParamID>(index));
      return 0;
    default:
      return 0;
  }
}

}  // namespace Steinberg::Vst
