/*
 * Keeps a graph of modules and cables that can be edited while another thread evaluates it. An
 * edit changes the module map and the cable records at once under the lock, and queues an
 * operation for what evaluation reads: the evaluation list, the sinks and the input descriptions.
 * The queue is applied in order by ProcessOperations, straight away when the engine is stopped,
 * otherwise through TryProcessQueuedOperations. EvaluateBlock then runs every module of the
 * evaluation list, from a prepared order when one could be built.
 */
#include "engine/synth_state.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "engine/block_size.h"
#include "engine/nd4_module.h"

namespace Quorvane {

namespace {

// The unused index parameter gives the pack expansion below something to expand. Buffers can be
// neither copied nor moved, so each has to be returned as a fresh temporary that is built directly
// in its array element.
template <size_t>
nd4::OutputBuffer MakeSilentBuffer() {
  return nd4::OutputBuffer(nullptr, {}, 0.0f);
}

template <size_t... I>
std::array<nd4::OutputBuffer, sizeof...(I)> MakeScratchBuffers(std::index_sequence<I...>) {
  return {{MakeSilentBuffer<I>()...}};
}

// The lower bound of 1 also keeps StoreRatesFor from dividing by a block size of 0.
uint64_t ClampBlockSize(uint64_t blockSize) {
  return std::clamp<uint64_t>(blockSize, 1, kMaxBlockSize);
}

// Index 0 is the input's main source and 1 to kModulationSlots are its modulation slots, so the
// upper bound is included; slot k is stored at element k - 1.
bool IsModulationIndexValid(int64_t index) {
  return index >= 0 && index <= VarInputDesc::kModulationSlots;
}

// Removes every occurrence, keeps the order of the rest and does nothing when the value is absent.
// The memory stays with the vector, so nothing is freed while operations are applied.
template <class T>
void EraseValue(std::vector<T*>& list, T* value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// Passes a looked-up description through, printing the operation's message
// when it is missing.
template <class T>
T* Reported(T* found, const char* operation, const char* what, const void* module) {
  // Only reports: a null still goes back to the caller, which has to give up on the operation
  // itself.
  if (found == nullptr)
    std::fprintf(stderr, "SynthState::%s: could not find %s description for module at %p\n",
                 operation, what, module);
  return found;
}

}  // namespace

// Orders by module first, then by port name. std::less gives a total order even for pointers to
// unrelated objects, which the plain < operator does not promise.
bool ModulePortKey::operator<(const ModulePortKey& other) const {
  if (module != other.module) return std::less<Module*>()(module, other.module);
  return portName < other.portName;
}

// Holds the lock for a scope, so the early returns of the edits release it too. Edits nest:
// RemoveModule calls Disconnect, which calls PushBackWireOperation, and each takes the lock again,
// so the lock has to be re-entrant.
class SynthState::LockGuard {
 public:
  explicit LockGuard(OSLockHandle lock) : _lock(lock) { OSEnterLock(_lock); }
  ~LockGuard() { OSLeaveLock(_lock); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  OSLockHandle _lock;
};

namespace {

// Sink versions are drawn from one count for the whole process.
uint64_t NextSinksVersion() {
  static std::atomic<uint64_t> versions{0};
  // Relaxed order is enough, since only the uniqueness of the number matters. Two graphs never
  // share a version, so a version remembered from one graph cannot match another by chance.
  return versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// The sizes reserved here let the lists grow to 1000 modules and the queue to 256 operations
// without allocating. Beyond 1000 modules, AddModule prepares a larger evaluation order.
SynthState::SynthState(float rate, uint64_t size)
    : _lock(OSCreateLock()),
      _scratchBuffers(MakeScratchBuffers(std::make_index_sequence<kScratchBufferCount>{})),
      _sinksVersion(NextSinksVersion()) {
  StoreRatesFor(rate, size);
  _sinks.reserve(1000);
  _evaluationOrder.reserve(1000);
  _audioInputModules.reserve(1000);
  _operations.reserve(256);
}

SynthState::~SynthState() {
  // Stopping first makes the pending operations take their immediate paths, so a disconnected
  // audio input is released at once instead of waiting for a fade that no block would finish.
  MarkStopped();
  // A module whose addition is still queued has its two references but is not in the list yet.
  // Applying the queue links it, so that the loop below finds it and drops the list's reference.
  ProcessOperations();
  for (ModuleRecord* record = _evaluationList; record != nullptr;) {
    ModuleRecord* next = record->next;
    record->module->Release();
    record = next;
  }
  _evaluationList = nullptr;
  // Drops the second reference of each module. The map owns the records that the evaluation list
  // links, so it must be cleared after the walk above.
  for (auto& [module, record] : _moduleMap) module->Release();
  _moduleMap.clear();
  OSDestroyLock(_lock);
}

// The period is in seconds and the rate in blocks per second: 48000 samples per second with blocks
// of 64 give about 0.00133 s and 750. Both use the clamped size, not the requested one.
void SynthState::StoreRatesFor(float rate, uint64_t size) {
  sampleRate = rate;
  blockSize = ClampBlockSize(size);
  blockPeriod = static_cast<float>(blockSize) / sampleRate;
  blockRate = sampleRate / static_cast<float>(blockSize);
}

// With the engine stopped no evaluated block would come to drain the queue, so the edit applies it
// itself. The edits call this while they hold the lock.
void SynthState::ApplyNowIfStopped() {
  if (!IsRunning()) ProcessOperations();
}

// A removed module keeps its map entry, marked as removed. For edits it no longer exists, so this
// lookup hides it, while FindRecord still returns it.
SynthState::ModuleRecord* SynthState::FindLiveRecord(Module* module) {
  const auto found = _moduleMap.find(module);
  if (found == _moduleMap.end() || found->second->removed) return nullptr;
  return found->second.get();
}

const SynthState::ModuleRecord* SynthState::FindRecord(const Module* module) const {
  const auto found = _moduleMap.find(const_cast<Module*>(module));
  return found == _moduleMap.end() ? nullptr : found->second.get();
}

void SynthState::AddModule(Module* module) {
  if (module == nullptr) return;
  LockGuard guard(_lock);
  // The test also covers a removed module whose record is still in the map: it cannot be added
  // again while that entry exists.
  if (_moduleMap.contains(module)) {
    // Adding twice would link the module into the evaluation list twice.
    std::fprintf(stderr, "SynthState::AddModule called with module already in the synth: %p\n",
                 static_cast<void*>(module));
    return;
  }
  // One reference belongs to the map and one to the evaluation list. ProcessOpRemoveModule drops
  // the list's reference, and the destructor drops what is left.
  module->Retain();
  module->Retain();
  auto record = std::make_unique<ModuleRecord>();
  record->module = module;
  ModuleRecord* added = record.get();
  _moduleMap.emplace(module, std::move(record));

  // A host MIDI input reads the graph's own stream by address, and a sync module gets the
  // transport record the same way. Both are set before the addition is queued, so they are in
  // place when the module is first evaluated.
  if (auto* midiInput = dynamic_cast<MidiInputModule*>(module)) {
    if (nd4::InputMidi* input = midiInput->GetHostMidiInput()) input->sourceStream = &hostMidi;
  }
  if (auto* sync = dynamic_cast<ExternalSyncModule*>(module)) sync->SetTransportBlock(&transport);

  // Room for every module ever added, ready for the audio thread to swap in.
  if (_spareEvaluationOrder.capacity() < _moduleMap.size()) {
    // With 7 modules in the map and a spare capacity of 6, this reserves room for 14. Both the
    // allocation and the freeing of the old spare happen here in the edit, not while operations
    // are applied.
    std::vector<Module*> larger;
    larger.reserve(2 * _moduleMap.size());
    _spareEvaluationOrder.swap(larger);
  }
  PushBackOperation(kOpAddModule, added);
  ApplyNowIfStopped();
}

// Queues a disconnect for each cable of the module and then the removal itself. As the queue keeps
// its order, the module has lost its cables by the time it leaves the evaluation list.
void SynthState::RemoveModule(Module* module) {
  LockGuard guard(_lock);
  ModuleRecord* record = FindLiveRecord(module);
  if (record == nullptr) {
    std::fprintf(stderr, "SynthState::RemoveModule called with unknown module: %p\n",
                 static_cast<void*>(module));
    return;
  }

  // Every cable into or out of the module, keyed by its consumer's input.
  std::map<std::pair<ModulePortKey, int64_t>, Connection> cables;
  auto collect = [&cables](ModuleRecord& consumer) {
    for (const auto& [key, source] : consumer.incoming) {
      cables[{ModulePortKey{consumer.module, key.second}, key.first}] =
          Connection{source.first->module, source.second, consumer.module, key.second, key.first};
    }
  };
  collect(*record);
  for (auto& [other, otherRecord] : _moduleMap) {
    for (const auto& [key, source] : otherRecord->incoming) {
      if (source.first == record)
        cables[{ModulePortKey{other, key.second}, key.first}] =
            Connection{module, source.second, other, key.second, key.first};
    }
  }
  for (const auto& [key, cable] : cables)
    Disconnect(cable.producer, cable.outputName, cable.consumer, cable.inputName,
               cable.modulationIndex);

  // Set only after the disconnects: FindLiveRecord ignores removed records, so Disconnect would
  // otherwise refuse every cable of this module.
  record->removed = true;
  PushBackOperation(kOpRemoveModule, record);
  ApplyNowIfStopped();
}

bool SynthState::FindWireEnds(Module* producer, Module* consumer, ModuleRecord*& producerRecord,
                              ModuleRecord*& consumerRecord) {
  producerRecord = FindLiveRecord(producer);
  // The consumer is looked up only when the producer was found, so the message names the first end
  // that is missing. Removed modules count as missing.
  consumerRecord = producerRecord ? FindLiveRecord(consumer) : nullptr;
  if (producerRecord != nullptr && consumerRecord != nullptr) return true;
  std::fprintf(stderr, "SynthState error: could not find module with pointer %p\n",
               static_cast<void*>(producerRecord == nullptr ? producer : consumer));
  return false;
}

// Chooses the operation from the kinds of both ports. Audio is tested before CV, and MIDI connects
// only to MIDI; a pair that fits no case, such as MIDI to CV or an unknown name, gives -1.
int32_t SynthState::ConnectTypeFor(Module& producer, const std::string& outputName,
                                   Module& consumer, const std::string& inputName) {
  if (producer.HasAudioOutput(outputName) && consumer.HasAudioInput(inputName))
    return kOpConnectAudioToAudio;
  if (producer.HasAudioOutput(outputName) && consumer.HasCVInput(inputName))
    return kOpConnectAudioToCV;
  if (producer.HasCVOutput(outputName) && consumer.HasAudioInput(inputName))
    return kOpConnectCVToAudio;
  if (producer.HasCVOutput(outputName) && consumer.HasCVInput(inputName)) return kOpConnectCVToCV;
  if (producer.HasMidiOutput(outputName) && consumer.HasMidiInput(inputName))
    return kOpConnectMidiToMidi;
  return -1;
}

void SynthState::Connect(Module* producer, const std::string& outputName, Module* consumer,
                         const std::string& inputName, int64_t modulationIndex) {
  LockGuard guard(_lock);
  ModuleRecord* producerRecord = nullptr;
  ModuleRecord* consumerRecord = nullptr;
  if (!FindWireEnds(producer, consumer, producerRecord, consumerRecord)) return;
  const int32_t type = ConnectTypeFor(*producer, outputName, *consumer, inputName);
  if (type < 0) {
    std::fprintf(stderr, "SynthState::Connect: can't connect %s to %s\n", outputName.c_str(),
                 inputName.c_str());
    return;
  }
  // An input holds one source per modulation index, so connecting again replaces the entry. No
  // disconnect is queued for the old source, as the connect operation overwrites it in the input's
  // description.
  consumerRecord->incoming[{modulationIndex, inputName}] = {producerRecord, outputName};
  PushBackWireOperation(type, producerRecord, outputName, consumerRecord, inputName,
                        modulationIndex);
  ApplyNowIfStopped();
}

void SynthState::Disconnect(Module* producer, const std::string& outputName, Module* consumer,
                            const std::string& inputName, int64_t modulationIndex) {
  LockGuard guard(_lock);
  ModuleRecord* producerRecord = nullptr;
  ModuleRecord* consumerRecord = nullptr;
  if (!FindWireEnds(producer, consumer, producerRecord, consumerRecord)) return;
  const int32_t connectType = ConnectTypeFor(*producer, outputName, *consumer, inputName);
  if (connectType < 0) {
    std::fprintf(stderr, "SynthState::Disconnect: can't disconnect %s from %s\n",
                 outputName.c_str(), inputName.c_str());
    return;
  }
  // The cable is stored at its consumer only, so it is looked up there and its source compared
  // afterwards. A call that names another producer or output changes nothing.
  const auto found = consumerRecord->incoming.find({modulationIndex, inputName});
  if (found == consumerRecord->incoming.end()) {
    std::fprintf(stderr,
                 "SynthState::Disconnect: connection from %s to %s not found (consumer not "
                 "connected).\n",
                 outputName.c_str(), inputName.c_str());
    return;
  }
  if (found->second.first != producerRecord || found->second.second != outputName) {
    std::fprintf(stderr,
                 "SynthState::Disconnect: connection from %s to %s not found (consumer "
                 "connected to %s).\n",
                 outputName.c_str(), inputName.c_str(), found->second.second.c_str());
    return;
  }
  consumerRecord->incoming.erase(found);
  // Disconnect types follow the connect types of the same wire kind by 5.
  PushBackWireOperation(connectType + 5, producerRecord, outputName, consumerRecord, inputName,
                        modulationIndex);
  ApplyNowIfStopped();
}

void SynthState::SetGlobalMidiSettings(const GlobalMidiSettings& settings) {
  LockGuard guard(_lock);
  // Kept apart from the settings in use until the operation is applied, so evaluation never meets
  // a half-written record. When two calls come before that, both operations copy the later
  // settings.
  _requestedMidiSettings = settings;
  PushBackOperation(kOpGlobalMidiSettings, nullptr);
  ApplyNowIfStopped();
}

// Throws for an unknown module and for an input without a cable, so a caller that is not sure of
// the cable has to be ready to catch.
SynthState::Connection SynthState::GetIncomingConnections(Module* consumer,
                                                          const std::string& inputName,
                                                          int64_t modulationIndex) const {
  const ModuleRecord* record = FindRecord(consumer);
  if (record == nullptr)
    throw std::runtime_error(
        "SynthState::GetIncomingConnections called for module missing from the synth");
  const auto found = record->incoming.find({modulationIndex, inputName});
  if (found == record->incoming.end())
    throw std::runtime_error("SynthState::GetIncomingConnections called for unconnected consumer " +
                             inputName + " (" + std::to_string(modulationIndex) + ").");
  return Connection{found->second.first->module, found->second.second, consumer, inputName,
                    modulationIndex};
}

// Each cable is stored once, at its consumer, so the list has no duplicates. A removed module adds
// none, as RemoveModule has disconnected its cables.
std::vector<SynthState::Connection> SynthState::GetAllConnections() const {
  std::vector<Connection> connections;
  for (const auto& [module, record] : _moduleMap) {
    for (const auto& [key, source] : record->incoming)
      connections.push_back(
          Connection{source.first->module, source.second, module, key.second, key.first});
  }
  return connections;
}

void SynthState::SetSampleRate(float rate, uint64_t size) {
  StoreRatesFor(rate, size);
  for (auto& [module, record] : _moduleMap) {
    nd4::ModuleBase* dsp = module->GetDSP();
    if (dsp == nullptr) continue;
    // A new rate stores it, calls the sample-rate hook and resets; the
    // reset that follows applies to every module.
    dsp->SetSampleRate(sampleRate);
    dsp->Reset();
  }
}

void SynthState::ResetAllModules() {
  for (auto& [module, record] : _moduleMap) {
    if (nd4::ModuleBase* dsp = module->GetDSP()) dsp->Reset();
  }
}

void SynthState::TryProcessQueuedOperations() {
  // Does not wait when an edit holds the lock: the operations stay queued, evaluation goes on with
  // the old graph, and a later call applies them.
  if (!OSTryEnterLock(_lock)) return;
  ProcessOperations();
  OSLeaveLock(_lock);
}

void SynthState::PushBackOperation(int32_t type, ModuleRecord* record) {
  LockGuard guard(_lock);
  Operation operation;
  operation.type = type;
  // Add and remove operations carry the record here, while cable operations carry the producer's
  // Module in the same untyped field. The casts in ProcessOperations and its handlers must match.
  operation.subject = record;
  _operations.push_back(operation);
  // Set after the operation is in the queue, with release order, so a thread that sees the flag
  // through an acquire load also sees what was written before it.
  _operationsQueued.store(true, std::memory_order_release);
}

bool SynthState::PushBackWireOperation(int32_t type, ModuleRecord* producer,
                                       const std::string& outputName, ModuleRecord* consumer,
                                       const std::string& inputName, int64_t modulationIndex) {
  LockGuard guard(_lock);
  // Port names are turned into ids here, in the edit, so applying the operation needs no string. A
  // name missing from either registry queues nothing.
  const nd4::ClassIORegistry::Entry* output =
      producer->module->GetDSP()->IORegistry().FindByName(outputName);
  if (output == nullptr) {
    std::fprintf(stderr, "PushBackWireOperation: failed to find output %s\n", outputName.c_str());
    return false;
  }
  const nd4::ClassIORegistry::Entry* input =
      consumer->module->GetDSP()->IORegistry().FindByName(inputName);
  if (input == nullptr) {
    std::fprintf(stderr, "PushBackWireOperation: failed to find input %s\n", inputName.c_str());
    return false;
  }
  Operation operation;
  operation.type = type;
  operation.subject = producer->module;
  operation.outputPortId = output->id;
  operation.consumer = consumer->module;
  operation.inputPortId = input->id;
  operation.modulationIndex = modulationIndex;
  _operations.push_back(operation);
  _operationsQueued.store(true, std::memory_order_release);
  return true;
}

// Applies the operations in the order of the edits, which matters: an addition has to come before
// the module's cables, and its disconnects before its removal. Except in the destructor, the
// caller holds the lock.
void SynthState::ProcessOperations() {
  for (const Operation& operation : _operations) {
    switch (operation.type) {
      case kOpAddModule:
        ProcessOpAddModule(static_cast<ModuleRecord*>(operation.subject));
        break;
      case kOpRemoveModule:
        ProcessOpRemoveModule(static_cast<ModuleRecord*>(operation.subject));
        break;
      case kOpConnectCVToCV:
      case kOpConnectAudioToCV:
        ProcessOpConnectCVToCV(operation);
        break;
      case kOpConnectCVToAudio:
        ProcessOpConnectCVToAudio(operation);
        break;
      case kOpConnectAudioToAudio:
        ProcessOpConnectAudioToAudio(operation);
        break;
      case kOpConnectMidiToMidi:
        ProcessOpConnectMidiToMidi(operation);
        break;
      case kOpDisconnectCVFromCV:
      case kOpDisconnectAudioFromCV:
        ProcessOpDisconnectCVToCV(operation);
        break;
      case kOpDisconnectCVFromAudio:
      case kOpDisconnectAudioFromAudio:
        ProcessOpDisconnectAudioToAudio(operation);
        break;
      case kOpDisconnectMidiFromMidi:
        ProcessOpDisconnectMidiToMidi(operation);
        break;
      case kOpGlobalMidiSettings:
        ProcessOpGlobalMidiSettings();
        break;
      default:
        std::fprintf(stderr, "unknown operation type in ProcessOperations: %d\n",
                     static_cast<int>(operation.type));
        break;
    }
    // A cable edit may have changed what the consumer pulls.
    if (operation.type >= kOpConnectCVToCV && operation.type <= kOpDisconnectMidiFromMidi &&
        operation.consumer != nullptr)
      operation.consumer->RefreshPullOrder();
  }
  if (!_operations.empty()) _evaluationOrderStale = true;
  // Clearing keeps the vector's capacity, so later operations reuse the memory and nothing is
  // freed here.
  _operations.clear();
  _operationsQueued.store(false, std::memory_order_relaxed);
}

void SynthState::ProcessOpAddModule(ModuleRecord* record) {
  // Takes over the larger storage prepared by AddModule without allocating. The swap leaves
  // unrelated contents in the order, which does no harm: ProcessOperations marks it stale and the
  // rebuild clears it before use.
  if (_evaluationOrder.capacity() < _spareEvaluationOrder.capacity())
    _evaluationOrder.swap(_spareEvaluationOrder);
  // New modules go to the head, so the list runs from the newest module to the oldest.
  record->previous = nullptr;
  record->next = _evaluationList;
  if (_evaluationList != nullptr) _evaluationList->previous = record;
  _evaluationList = record;

  Module* module = record->module;
  // A module without outputs can feed nothing, so it is a sink, and evaluation starts from the
  // sinks.
  if (!module->HasAnyOutput()) {
    _sinks.push_back(module);
    _sinksVersion = NextSinksVersion();
  }
  if (auto* audioInput = dynamic_cast<AudioInputModule*>(module))
    _audioInputModules.push_back(audioInput);
}

void SynthState::ProcessOpRemoveModule(ModuleRecord* record) {
  if (record->previous != nullptr)
    record->previous->next = record->next;
  else if (_evaluationList == record)
    _evaluationList = record->next;
  if (record->next != nullptr) record->next->previous = record->previous;
  record->previous = nullptr;
  record->next = nullptr;

  Module* module = record->module;
  // The module is no longer evaluated, so its inputs would never finish
  // their fade-outs: release them now, keeping the reader counts right.
  for (auto& [id, input] : module->GetAudioInputs()) {
    // While the engine runs, the disconnects queued by RemoveModule have only set these inputs to
    // fading out.
    if (input.connectionState == AudioInputDesc::kFadingOut) AudioInputDesc::PostProcess(input);
  }
  module->RefreshPullOrder();
  EraseValue(_sinks, module);
  _sinksVersion = NextSinksVersion();
  if (auto* audioInput = dynamic_cast<AudioInputModule*>(module))
    EraseValue(_audioInputModules, audioInput);
  // Drops the evaluation list's reference only. The map's reference remains, so a consumer still
  // fading out can go on reading this module's output buffer.
  module->Release();
}

// Serves audio sources as well, because a CV input needs just the address of one float. The CV
// address is taken once, at connection, so an output must already point to the float it publishes.
void SynthState::ProcessOpConnectCVToCV(const Operation& operation) {
  Module* producer = static_cast<Module*>(operation.subject);
  VarInputDesc* input = Reported(operation.consumer->FindVarInput(operation.inputPortId),
                                 "ProcessOpConnectCVToCV", "input", operation.consumer);
  if (input == nullptr) return;
  const float* source = nullptr;
  // Stays null for a CV source, as only audio output buffers keep a count of their cables.
  nd4::OutputBuffer* cabled = nullptr;
  SourceKind kind = SourceKind::kCV;
  if (operation.type == kOpConnectCVToCV) {
    if (CVOutputDesc* output = producer->FindCVOutput(operation.outputPortId))
      source = output->port->valueAddress;
  } else {
    kind = SourceKind::kAudio;
    // A CV input fed by audio reads the first sample of each block.
    if (AudioOutputDesc* output = producer->FindAudioOutput(operation.outputPortId)) {
      source = &output->port->samples[0];
      cabled = output->port;
    }
  }
  if (Reported(source, "ProcessOpConnectCVToCV", "output", producer) == nullptr) return;
  if (!IsModulationIndexValid(operation.modulationIndex)) {
    std::fprintf(stderr,
                 "SynthState::ProcessOpConnectCVToCV: modulation index out of bounds (%" PRId64
                 ")\n",
                 operation.modulationIndex);
    return;
  }
  // Index 0 replaces the input's main source. Index 3 would fill slot element 2 and leave the main
  // source alone.
  if (operation.modulationIndex == 0) {
    input->producer = producer;
    input->outputPortId = operation.outputPortId;
    input->sourceKind = kind;
    input->sourceValueAddress = source;
    AudioInputDesc::SetCabledOutput(input->cabledOutput, cabled);
  } else {
    ModulationSlot& slot = input->modulation[static_cast<size_t>(operation.modulationIndex - 1)];
    slot.producer = producer;
    slot.outputPortId = operation.outputPortId;
    slot.sourceKind = kind;
    slot.sourceValueAddress = source;
    AudioInputDesc::SetCabledOutput(slot.cabledOutput, cabled);
    // Any change of a slot's source clears this flag, here and in the disconnect; the main source
    // does not touch it.
    input->slotsResting = false;
  }
}

void SynthState::ProcessOpConnectCVToAudio(const Operation& operation) {
  Module* producer = static_cast<Module*>(operation.subject);
  AudioInputDesc* input = Reported(operation.consumer->FindAudioInput(operation.inputPortId),
                                   "ProcessOpConnectCVToAudio", "input", operation.consumer);
  if (input == nullptr) return;
  CVOutputDesc* output = Reported(producer->FindCVOutput(operation.outputPortId),
                                  "ProcessOpConnectCVToAudio", "output", producer);
  if (output == nullptr) return;
  input->producer = producer;
  input->outputPortId = operation.outputPortId;
  input->sourceKind = SourceKind::kCV;
  // A CV output has no sample buffer to point the input at, so the description keeps the output
  // port itself. The audio connection does the reverse and sets this field to null.
  input->sourceOutput = output->port;
  AudioInputDesc::SetCabledOutput(input->cabledOutput, nullptr);
  input->connectionState = IsRunning() ? AudioInputDesc::kFadingIn : AudioInputDesc::kConnected;
}

void SynthState::ProcessOpConnectAudioToAudio(const Operation& operation) {
  Module* producer = static_cast<Module*>(operation.subject);
  AudioInputDesc* input = Reported(operation.consumer->FindAudioInput(operation.inputPortId),
                                   "ProcessOpConnectAudioToAudio", "input", operation.consumer);
  if (input == nullptr) return;
  AudioOutputDesc* output = Reported(producer->FindAudioOutput(operation.outputPortId),
                                     "ProcessOpConnectAudioToAudio", "output", producer);
  if (output == nullptr) return;
  AudioInputDesc::PointInputAt(*input->port, output->port);
  AudioInputDesc::SetCabledOutput(input->cabledOutput, output->port);
  input->producer = producer;
  input->outputPortId = operation.outputPortId;
  input->sourceKind = SourceKind::kAudio;
  input->sourceOutput = nullptr;
  // A running engine fades the new source in to avoid a jump in the signal. When stopped there is
  // no sound to protect, so the input counts as connected at once.
  input->connectionState = IsRunning() ? AudioInputDesc::kFadingIn : AudioInputDesc::kConnected;
}

void SynthState::ProcessOpConnectMidiToMidi(const Operation& operation) {
  Module* producer = static_cast<Module*>(operation.subject);
  MidiInputDesc* input = Reported(operation.consumer->FindMidiInput(operation.inputPortId),
                                  "ProcessOpConnectMidiToMidi", "input", operation.consumer);
  if (input == nullptr) return;
  MidiOutputDesc* output = Reported(producer->FindMidiOutput(operation.outputPortId),
                                    "ProcessOpConnectMidiToMidi", "output", producer);
  if (output == nullptr) return;
  // MIDI has no fade: the input reads the new stream from the next evaluation on.
  input->port->sourceStream = output->port;
  input->producer = producer;
  input->outputPortId = operation.outputPortId;
}

void SynthState::ProcessOpDisconnectCVToCV(const Operation& operation) {
  VarInputDesc* input = Reported(operation.consumer->FindVarInput(operation.inputPortId),
                                 "ProcessOpDisconnectCVToCV", "input", operation.consumer);
  if (input == nullptr) return;
  if (!IsModulationIndexValid(operation.modulationIndex)) {
    std::fprintf(stderr,
                 "SynthState::ProcessOpConnectCVToCV: modulation index out of bounds (%" PRId64
                 ")\n",
                 operation.modulationIndex);
    return;
  }
  if (operation.modulationIndex == 0) {
    input->producer = nullptr;
    input->outputPortId = 0;
    input->sourceKind = SourceKind::kNone;
    // The input falls back to a float of its own, so the address is never null and evaluation can
    // read it without a test. A modulation slot does the same with ownValue.
    input->sourceValueAddress = &input->userValue;
    AudioInputDesc::SetCabledOutput(input->cabledOutput, nullptr);
  } else {
    ModulationSlot& slot = input->modulation[static_cast<size_t>(operation.modulationIndex - 1)];
    slot.producer = nullptr;
    slot.outputPortId = 0;
    slot.sourceKind = SourceKind::kNone;
    slot.sourceValueAddress = &slot.ownValue;
    AudioInputDesc::SetCabledOutput(slot.cabledOutput, nullptr);
    input->slotsResting = false;
  }
}

// Serves CV and audio sources alike, since both leave the same fields in the input's description.
void SynthState::ProcessOpDisconnectAudioToAudio(const Operation& operation) {
  AudioInputDesc* input = Reported(operation.consumer->FindAudioInput(operation.inputPortId),
                                   "ProcessOpDisconnectAudioToAudio", "input", operation.consumer);
  if (input == nullptr) return;
  if (IsRunning()) {
    // The next block fades the old source out, then releases the input.
    input->connectionState = AudioInputDesc::kFadingOut;
    return;
  }
  AudioInputDesc::PointInputAt(*input->port, input->port->defaultBuffer);
  AudioInputDesc::SetCabledOutput(input->cabledOutput, nullptr);
  input->producer = nullptr;
  input->outputPortId = 0;
  input->sourceKind = SourceKind::kNone;
  input->sourceOutput = nullptr;
  input->previousSource = nullptr;
  input->connectionState = AudioInputDesc::kUnconnected;
}

void SynthState::ProcessOpDisconnectMidiToMidi(const Operation& operation) {
  MidiInputDesc* input = Reported(operation.consumer->FindMidiInput(operation.inputPortId),
                                  "ProcessOpDisconnectMidiToMidi", "input", operation.consumer);
  if (input == nullptr) return;
  // The shared empty stream holds no events, so the input can go on reading without a null test.
  input->port->sourceStream = &nd4::EmptyMidiStream();
  input->producer = nullptr;
  input->outputPortId = 0;
}

void SynthState::ProcessOpGlobalMidiSettings() {
  // Consumers get the address of this member, not a copy, so it has to stay in place as long as
  // they use it.
  _globalMidiSettings = _requestedMidiSettings;
  for (auto& [module, record] : _moduleMap) {
    if (auto* consumer = dynamic_cast<GlobalMidiSettingsConsumer*>(module))
      consumer->SetGlobalMidiSettings(&_globalMidiSettings);
  }
}

// Evaluates one block. The new run id marks it: a module that already carries the id has been
// processed in this block.
void SynthState::EvaluateBlock() {
  ++_runId;
  const uint64_t stores = LoadUserValueStoreCount();
  // A count of stores is compared instead of the values. With 7 seen and 9 now, this block checks
  // for changes; if the count stays at 9, the next does not. A store that arrives during the block
  // raises the count for the next one.
  _userValuesMayHaveChanged = stores != _seenUserValueStores;
  _seenUserValueStores = stores;
  if (_evaluationOrderStale) RebuildEvaluationOrder();
  if (_evaluationOrderComplete) {
    Module::ProcessInOrder(_evaluationOrder, *this);
    return;
  }
  // The fallback when no complete order exists. Processing a sink can run other modules too, so
  // the loop after it takes only those that do not yet carry this block's run id.
  for (Module* sink : _sinks) Module::Process(sink);
  for (ModuleRecord* record = _evaluationList; record != nullptr; record = record->next) {
    if (record->module->GetRunId() != _runId) Module::Process(record->module);
  }
}

// Lists the modules reached from the sinks first, then those that no sink reaches. The first
// failure ends both walks; the partial order stays in the vector, but EvaluateBlock does not use
// it.
void SynthState::RebuildEvaluationOrder() {
  _evaluationOrderStale = false;
  _evaluationOrder.clear();
  // A fresh number for each rebuild tells this walk's marks from those of earlier walks, so no
  // marks need clearing.
  const uint64_t visit = ++_evaluationOrderVisit;
  bool complete = true;
  for (Module* sink : _sinks)
    complete = complete && Module::AppendEvaluationOrder(sink, visit, _evaluationOrder);
  for (ModuleRecord* record = _evaluationList; complete && record != nullptr; record = record->next)
    complete = Module::AppendEvaluationOrder(record->module, visit, _evaluationOrder);
  _evaluationOrderComplete = complete;
}

// Returns the linked list, newest module first, and not the order that RebuildEvaluationOrder
// prepares for EvaluateBlock.
std::vector<Module*> SynthState::GetEvaluationOrder() const {
  std::vector<Module*> order;
  for (const ModuleRecord* record = _evaluationList; record != nullptr; record = record->next)
    order.push_back(record->module);
  return order;
}

// Hands out the next buffer, which the graph still owns, or null once all are taken, so callers
// have to test the result. A buffer keeps whatever its last user wrote.
nd4::OutputBuffer* SynthState::TakeScratchBuffer() {
  if (_scratchIndex >= kScratchBufferCount) return nullptr;
  return &_scratchBuffers[_scratchIndex++];
}

}  // namespace Quorvane
