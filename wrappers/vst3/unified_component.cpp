/*
 * Answers the host's bus, processing, unit and interface calls from state held in the object
 * itself: four bus lists, the last accepted process setup and a selected unit. The add methods
 * fill the lists, and busList picks the one a bus call works on. Calls with nothing to do here
 * either succeed without effect or return kNotImplemented. terminate and the destructor both empty
 * the lists through removeBusesAndUnits, which may run more than once.
 */
#include "wrappers/vst3/unified_component.h"

#include <cstring>

#include "pluginterfaces/vst/ivstmessage.h"
#include "wrappers/vst3/text_conversion.h"

namespace Steinberg::Vst {

namespace {

// A null name gives an empty text. The 128 must match the size of String128, since the array
// reaches this function as a bare pointer.
void BusName(const char* name, String128 out) {
  quorvane::vst3::Utf8ToUtf16(name != nullptr ? name : "", out, 128);
}

}  // namespace

UnifiedComponent::UnifiedComponent()
    : audioInputs_(kAudio, kInput),
      audioOutputs_(kAudio, kOutput),
      eventInputs_(kEvent, kInput),
      eventOutputs_(kEvent, kOutput) {
  // These values hold until setupProcessing accepts a setup from the host.
  processSetup_.processMode = kRealtime;
  processSetup_.symbolicSampleSize = kSample32;
  processSetup_.maxSamplesPerBlock = 1024;
  processSetup_.sampleRate = 44100.0;
}

UnifiedComponent::~UnifiedComponent() {
  // Covers an object destroyed without terminate. After terminate the lists are already empty, so
  // nothing is released twice.
  removeBusesAndUnits();
}

tresult PLUGIN_API UnifiedComponent::initialize(FUnknown* context) {
  return EditController::initialize(context);
}

tresult PLUGIN_API UnifiedComponent::terminate() {
  parameters.removeAll();
  removeBusesAndUnits();
  return EditController::terminate();
}

// Buses are released by the smart pointers in their lists. Units are raw pointers, so each
// reference is given back by hand, and the vector is then cleared so that a second call finds
// none.
void UnifiedComponent::removeBusesAndUnits() {
  audioInputs_.clear();
  audioOutputs_.clear();
  eventInputs_.clear();
  eventOutputs_.clear();
  for (Unit* unit : units_) unit->release();
  units_.clear();
}

void UnifiedComponent::addAudioInput(const char* name, SpeakerArrangement arrangement) {
  String128 text;
  BusName(name, text);
  // The false makes the pointer take over the reference that new created. With true the bus would
  // hold one reference too many and never be freed.
  audioInputs_.push_back(
      IPtr<Bus>(new AudioBus(text, kMain, BusInfo::kDefaultActive, arrangement), false));
}

void UnifiedComponent::addAudioOutput(const char* name, SpeakerArrangement arrangement) {
  String128 text;
  BusName(name, text);
  audioOutputs_.push_back(
      IPtr<Bus>(new AudioBus(text, kMain, BusInfo::kDefaultActive, arrangement), false));
}

void UnifiedComponent::addEventInput(const char* name, int32 channels) {
  String128 text;
  BusName(name, text);
  eventInputs_.push_back(
      IPtr<Bus>(new EventBus(text, kMain, BusInfo::kDefaultActive, channels), false));
}

// Takes over the caller's reference without adding one; removeBusesAndUnits releases it. The
// pointer must not be null, because it is dereferenced there.
void UnifiedComponent::addUnit(Unit* unit) {
  units_.push_back(unit);
}

// Returns null for a media type other than audio or event, so callers passing on a host's type
// must check. Any direction other than kInput selects the output list.
BusList* UnifiedComponent::busList(MediaType type, BusDirection direction) {
  if (type == kAudio) return direction == kInput ? &audioInputs_ : &audioOutputs_;
  if (type == kEvent) return direction == kInput ? &eventInputs_ : &eventOutputs_;
  return nullptr;
}

// --- IComponent -------------------------------------------------------------

tresult PLUGIN_API UnifiedComponent::getControllerClassId(TUID) {
  return kNotImplemented;
}

tresult PLUGIN_API UnifiedComponent::setIoMode(IoMode) {
  return kNotImplemented;
}

int32 PLUGIN_API UnifiedComponent::getBusCount(MediaType type, BusDirection direction) {
  BusList* list = busList(type, direction);
  return list != nullptr ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API UnifiedComponent::getBusInfo(MediaType type, BusDirection direction, int32 index,
                                                BusInfo& info) {
  BusList* list = busList(type, direction);
  // The index is checked while still signed, before the cast to size_t. With two buses, 0 and 1
  // pass while -1 and 2 are refused; an empty list refuses every index.
  if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size())) {
    return kInvalidArgument;
  }
  // Media type and direction belong to the list rather than to the bus, so they are filled in here
  // and the bus adds the rest.
  info.mediaType = type;
  info.direction = direction;
  return list->at(static_cast<std::size_t>(index))->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API UnifiedComponent::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
  return kNotImplemented;
}

tresult PLUGIN_API UnifiedComponent::activateBus(MediaType type, BusDirection direction,
                                                 int32 index, TBool state) {
  BusList* list = busList(type, direction);
  // A bad index gives kResultFalse here, where getBusInfo gives kInvalidArgument.
  if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size())) {
    return kResultFalse;
  }
  list->at(static_cast<std::size_t>(index))->setActive(state);
  return kResultTrue;
}

tresult PLUGIN_API UnifiedComponent::setActive(TBool) {
  return kResultTrue;
}

// --- IAudioProcessor --------------------------------------------------------

tresult PLUGIN_API UnifiedComponent::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                        SpeakerArrangement* outputs,
                                                        int32 numOuts) {
  // All counts and pointers are checked before the first bus changes, so a refused call leaves
  // every arrangement as it was. Fewer arrangements than buses are accepted: with two inputs,
  // numIns 1 changes bus 0 and leaves bus 1 alone, while numIns 3 returns kResultFalse.
  if (numIns < 0 || numOuts < 0) return kInvalidArgument;
  if (numIns > static_cast<int32>(audioInputs_.size()) ||
      numOuts > static_cast<int32>(audioOutputs_.size())) {
    return kResultFalse;
  }
  // A null array is fine as long as its count is zero.
  if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr)) {
    return kInvalidArgument;
  }
  for (int32 i = 0; i < numIns; ++i) {
    // The list holds plain Bus pointers, and only an AudioBus has an arrangement; any other kind
    // is skipped.
    if (auto* bus = dynamic_cast<AudioBus*>(audioInputs_[static_cast<std::size_t>(i)].get())) {
      bus->setArrangement(inputs[i]);
    }
  }
  for (int32 i = 0; i < numOuts; ++i) {
    if (auto* bus = dynamic_cast<AudioBus*>(audioOutputs_[static_cast<std::size_t>(i)].get())) {
      bus->setArrangement(outputs[i]);
    }
  }
  return kResultTrue;
}

tresult PLUGIN_API UnifiedComponent::getBusArrangement(BusDirection direction, int32 index,
                                                       SpeakerArrangement& arrangement) {
  BusList* list = busList(kAudio, direction);
  // No null check is needed, since busList always has a list for kAudio.
  if (index < 0 || index >= static_cast<int32>(list->size())) return kInvalidArgument;
  auto* bus = dynamic_cast<AudioBus*>(list->at(static_cast<std::size_t>(index)).get());
  if (bus == nullptr) return kResultFalse;
  arrangement = bus->getArrangement();
  return kResultTrue;
}

tresult PLUGIN_API UnifiedComponent::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API UnifiedComponent::getLatencySamples() {
  return 0;
}

uint32 PLUGIN_API UnifiedComponent::getTailSamples() {
  return 0;
}

tresult PLUGIN_API UnifiedComponent::setupProcessing(ProcessSetup& setup) {
  // Asks the virtual canProcessSampleSize, so a subclass that accepts more sizes there widens this
  // check too. A refused setup leaves the previous one in place.
  if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
  processSetup_ = setup;
  return kResultTrue;
}

tresult PLUGIN_API UnifiedComponent::setProcessing(TBool) {
  return kNotImplemented;
}

// Reports success without touching the data, so output buffers keep their contents unless a
// subclass overrides this.
tresult PLUGIN_API UnifiedComponent::process(ProcessData&) {
  return kResultTrue;
}

tresult PLUGIN_API UnifiedComponent::setComponentState(IBStream*) {
  return kNotImplemented;
}

tresult PLUGIN_API UnifiedComponent::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
  if (paramIndex < 0 || paramIndex >= parameters.getParameterCount()) return kResultFalse;
  return EditController::getParameterInfo(paramIndex, info);
}

// --- IUnitInfo --------------------------------------------------------------

int32 PLUGIN_API UnifiedComponent::getUnitCount() {
  // A fixed count that does not follow units_; getUnitInfo accepts index 0 alone to match.
  return 1;
}

tresult PLUGIN_API UnifiedComponent::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  if (unitIndex != 0) {
    // Cleared so that a caller who ignores the result reads zeros instead of stale contents.
    std::memset(&info, 0, sizeof info);
    return kResultFalse;
  }
  info.id = kRootUnitId;
  info.parentUnitId = kNoParentUnitId;
  quorvane::vst3::Utf8ToUtf16("Root", info.name, 128);
  // Agrees with getProgramListCount, which reports no lists.
  info.programListId = kNoProgramListId;
  return kResultTrue;
}

int32 PLUGIN_API UnifiedComponent::getProgramListCount() {
  return 0;
}

tresult PLUGIN_API UnifiedComponent::getProgramListInfo(int32, ProgramListInfo&) {
  return kNotImplemented;
}

tresult PLUGIN_API UnifiedComponent::getProgramName(ProgramListID, int32, String128) {
  return kNotImplemented;
}

tresult PLUGIN_API UnifiedComponent::getProgramInfo(ProgramListID, int32, CString, String128) {
  return kNotImplemented;
}

tresult PLUGIN_API UnifiedComponent::hasProgramPitchNames(ProgramListID, int32) {
  return kNotImplemented;
}

tresult PLUGIN_API UnifiedComponent::getProgramPitchName(ProgramListID, int32, int16, String128) {
  return kNotImplemented;
}

UnitID PLUGIN_API UnifiedComponent::getSelectedUnit() {
  return selectedUnit_;
}

// Stores any ID unchecked; getSelectedUnit hands it back.
tresult PLUGIN_API UnifiedComponent::selectUnit(UnitID unitId) {
  selectedUnit_ = unitId;
  return kResultTrue;
}

tresult PLUGIN_API UnifiedComponent::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex,
                                                  int32 channel, UnitID& unitId) {
  // Only channel 0 of the first event input maps to the root unit. In all other cases unitId is
  // left unwritten.
  if (type == kEvent && dir == kInput && busIndex == 0 && channel == 0) {
    unitId = kRootUnitId;
    return kResultTrue;
  }
  return kResultFalse;
}

tresult PLUGIN_API UnifiedComponent::setUnitProgramData(int32, int32, IBStream*) {
  return kNotImplemented;
}

// --- FUnknown ---------------------------------------------------------------

tresult PLUGIN_API UnifiedComponent::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  // Adds the reference that the caller must later release. The argument has to be cast to the
  // wanted interface before it becomes void*, because each base has its own address within the
  // object.
  auto answer = [&](void* interface) {
    addRef();
    *obj = interface;
    return kResultOk;
  };
  if (FUnknownPrivate::iidEqual(iid, IComponent::iid)) {
    return answer(static_cast<IComponent*>(this));
  }
  if (FUnknownPrivate::iidEqual(iid, IAudioProcessor::iid)) {
    return answer(static_cast<IAudioProcessor*>(this));
  }
  if (FUnknownPrivate::iidEqual(iid, IMidiMapping::iid)) {
    return answer(static_cast<IMidiMapping*>(this));
  }
  if (FUnknownPrivate::iidEqual(iid, IUnitInfo::iid)) {
    return answer(static_cast<IUnitInfo*>(this));
  }
  // Must come before the fallback below, because the SDK's EditController implements
  // IConnectionPoint and would hand it out.
  if (FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid)) {
    *obj = nullptr;
    return kNoInterface;
  }
  return EditController::queryInterface(iid, obj);
}

}  // namespace Steinberg::Vst
