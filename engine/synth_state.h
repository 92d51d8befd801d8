#pragma once
// One running module graph: its modules, the cables between their ports, the
// evaluation order, and the queue of graph edits that other threads make while
// the audio thread runs the graph.
//
// Edits (add, remove, connect, disconnect, global MIDI settings) run on the
// GUI or script thread under the state's lock: they update the bookkeeping at
// once and queue an operation that rewires the ports. While the graph is
// running the audio thread applies the queue with TryProcessOperations, which
// never waits; while it is not, the editing thread applies it before returning.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/module.h"
#include "engine/module_interfaces.h"
#include "engine/nd4_ports.h"
#include "engine/rc.h"
#include "engine/synth_records.h"
#include "plugin/services/os_helpers.h"

namespace Quorvane {

// A module and one of its ports, ordered by the module's address, then by
// the port name byte-wise.
struct ModulePortKey {
  Module* module = nullptr;
  std::string portName;

  bool operator<(const ModulePortKey& other) const;
  bool operator==(const ModulePortKey& other) const = default;
};

class SynthState : public RC {
 public:
  static constexpr size_t kScratchBufferCount = 128;

  // Graph-edit operation types.
  enum OperationType : int32_t {
    kOpAddModule = 0,
    kOpRemoveModule = 1,
    kOpConnectCVToCV = 2,
    kOpConnectCVToAudio = 3,
    kOpConnectAudioToCV = 4,
    kOpConnectAudioToAudio = 5,
    kOpConnectMidiToMidi = 6,
    kOpDisconnectCVFromCV = 7,
    kOpDisconnectCVFromAudio = 8,
    kOpDisconnectAudioFromCV = 9,
    kOpDisconnectAudioFromAudio = 10,
    kOpDisconnectMidiFromMidi = 11,
    kOpGlobalMidiSettings = 12,
  };

  struct ModuleRecord;
  // (modulation index, input port name) -> (producer record, output port name).
  // Index 0 is the input itself, 1 to 4 the modulation slots of a CV input.
  using IncomingConnections =
      std::map<std::pair<int64_t, std::string>, std::pair<ModuleRecord*, std::string>>;

  // One per module ever added; owned by the state until it is destroyed.
  struct ModuleRecord {
    Module* module = nullptr;
    IncomingConnections incoming;
    ModuleRecord* previous = nullptr;  // in the evaluation list
    ModuleRecord* next = nullptr;
    bool removed = false;  // RemoveModule was called: edits naming it are refused
  };

  struct Connection {
    Module* producer = nullptr;
    std::string outputName;
    Module* consumer = nullptr;
    std::string inputName;
    int64_t modulationIndex = 0;

    bool operator==(const Connection&) const = default;
  };

  struct Operation {
    int32_t type = 0;
    void* subject = nullptr;  // 0, 1: the ModuleRecord; 2 to 11: the producer Module
    int64_t outputPortId = 0;
    Module* consumer = nullptr;
    int64_t inputPortId = 0;
    int64_t modulationIndex = 0;
  };

  // The block size is kept within 1..256 samples. Any thread; the state is
  // not shared yet.
  SynthState(float sampleRate, uint64_t blockSize);
  // The last reference goes on the editing thread once the audio thread has
  // let go of the graph: applies what is queued and releases every module.
  ~SynthState() override;

  // Graph edits. Editing thread (GUI or script), under the state's lock, which
  // they take themselves (it is re-entrant): the bookkeeping changes at once;
  // the ports change when the queue is applied, at once while the graph is
  // stopped, else by the audio thread at the start of a later block.
  void AddModule(Module* module);
  void RemoveModule(Module* module);
  void Connect(Module* producer, const std::string& outputName, Module* consumer,
               const std::string& inputName, int64_t modulationIndex);
  void Disconnect(Module* producer, const std::string& outputName, Module* consumer,
                  const std::string& inputName, int64_t modulationIndex);
  void SetGlobalMidiSettings(const GlobalMidiSettings& settings);

  // Editing thread, no lock (only that thread changes the bookkeeping).
  // Throws std::runtime_error when the module is not in the graph or nothing
  // is recorded for the input.
  Connection GetIncomingConnections(Module* consumer, const std::string& inputName,
                                    int64_t modulationIndex) const;
  // Editing thread, no lock: every recorded cable, in no particular order.
  std::vector<Connection> GetAllConnections() const;

  // Editing thread, between blocks (the audio thread does not run the graph),
  // no lock: re-rates and resets every module.
  void SetSampleRate(float sampleRate, uint64_t blockSize);
  // Editing thread, between blocks, no lock: resets every module.
  void ResetAllModules();

  // Any thread, no lock: whether the audio thread runs the graph (edits queue
  // while it does).
  void MarkRunning() { _running.store(true, std::memory_order_relaxed); }
  void MarkStopped() { _running.store(false, std::memory_order_relaxed); }
  bool IsRunning() const { return _running.load(std::memory_order_relaxed); }

  // Audio thread, before a block: applies the queue only when the lock is free
  // at once; never waits. With nothing queued it does not touch the lock: an
  // edit queued meanwhile is applied at the next call, as when the lock is
  // found taken.
  void TryProcessOperations() {
    if (_operationsQueued.load(std::memory_order_acquire)) TryProcessQueuedOperations();
  }
  // The caller holds the state's lock, or the graph is stopped and the caller
  // is the editing thread: applies every queued operation in order, then
  // empties the queue.
  void ProcessOperations();

  // Audio thread, no lock (the graph's ports and running state belong to it
  // while it runs the graph; a stopped graph may be run by the editing thread):
  // evaluates one block. A new run id, then every sink with all it pulls, then
  // each module of the evaluation list, newest first, that has not run in this
  // block. Rates and host inputs (hostMidi, transport) are set before.
  void EvaluateBlock();

  // Editing thread, takes the state's lock: queues an operation.
  void PushBackOperation(int32_t type, ModuleRecord* record);
  // Editing thread, takes the state's lock. Turns the port names into port
  // ids; false (with a message) when the DSP class has no such port, and
  // nothing is queued then.
  bool PushBackWireOperation(int32_t type, ModuleRecord* producer, const std::string& outputName,
                             ModuleRecord* consumer, const std::string& inputName,
                             int64_t modulationIndex);

  // Editing thread, no lock: the record of a module ever added (removed ones
  // included), or null.
  const ModuleRecord* FindRecord(const Module* module) const;
  // Audio thread, no lock: the settings last handed to consumers.
  const GlobalMidiSettings& GetGlobalMidiSettings() const { return _globalMidiSettings; }
  // Editing thread, under the lock or while stopped: how many operations wait.
  size_t GetQueuedOperationCount() const { return _operations.size(); }

  // Audio thread, no lock (or any thread while the graph is stopped): the
  // graph's running state, read-only.
  uint64_t GetRunId() const { return _runId; }
  // Modules without outputs, in the order they were linked.
  const std::vector<Module*>& GetSinks() const { return _sinks; }
  // Changes whenever the sinks change; never the same for two graphs of
  // the process, so that a caller may remember what it told the sinks.
  uint64_t GetSinksVersion() const { return _sinksVersion; }
  // Modules that take the host's audio inputs.
  const std::vector<AudioInputModule*>& GetAudioInputModules() const { return _audioInputModules; }
  // The modules of the evaluation list, newest first (allocates).
  std::vector<Module*> GetEvaluationOrder() const;
  const std::array<nd4::OutputBuffer, kScratchBufferCount>& GetScratchBuffers() const {
    return _scratchBuffers;
  }

  // Audio thread, while a module is evaluated: the next free scratch buffer of
  // that module's evaluation, or null when all are in use.
  nd4::OutputBuffer* TakeScratchBuffer();

  // Set between blocks by the editing thread (SetSampleRate) and read by the
  // audio thread.
  float sampleRate;
  uint64_t blockSize;
  float blockPeriod;  // seconds per block
  float blockRate;    // blocks per second
  // Written by the audio thread before each block, read by the modules.
  nd4::OutputMidi hostMidi{nullptr, {}};
  TransportBlock transport;

 private:
  class LockGuard;

  // The record of a module that is in the graph and not removed, or null.
  ModuleRecord* FindLiveRecord(Module* module);
  // The live records of a wire's two ends. When either module is not (or no
  // longer) in the graph, prints which and answers false.
  bool FindWireEnds(Module* producer, Module* consumer, ModuleRecord*& producerRecord,
                    ModuleRecord*& consumerRecord);
  // Wire kind of (output, input): the connect operation type, or -1.
  static int32_t ConnectTypeFor(Module& producer, const std::string& outputName, Module& consumer,
                                const std::string& inputName);
  void ApplyNowIfStopped();
  void TryProcessQueuedOperations();
  void StoreRatesFor(float sampleRate, uint64_t blockSize);

  void ProcessOpAddModule(ModuleRecord* record);
  void ProcessOpRemoveModule(ModuleRecord* record);
  void ProcessOpConnectCVToCV(const Operation& operation);
  void ProcessOpConnectCVToAudio(const Operation& operation);
  void ProcessOpConnectAudioToAudio(const Operation& operation);
  void ProcessOpConnectMidiToMidi(const Operation& operation);
  void ProcessOpDisconnectCVToCV(const Operation& operation);
  void ProcessOpDisconnectAudioToAudio(const Operation& operation);
  void ProcessOpDisconnectMidiToMidi(const Operation& operation);
  void ProcessOpGlobalMidiSettings();

  std::atomic<bool> _running{false};
  std::unordered_map<Module*, std::unique_ptr<ModuleRecord>> _moduleMap;
  std::vector<Operation> _operations;
  // Raised under the lock when an operation is queued, lowered when the queue
  // is applied: the audio thread reads it without the lock.
  std::atomic<bool> _operationsQueued{false};
  OSLockHandle _lock;
  GlobalMidiSettings _globalMidiSettings;     // handed to consumers (audio side)
  GlobalMidiSettings _requestedMidiSettings;  // set by the editing thread, applied by operation 12

  // Running state: the audio thread's while the graph runs.
  friend class Module;  // Module::Process reads the run id and frees the scratch buffers
  uint64_t _runId = 1;
  // The modules in the order the pull from the sinks and the sweep of the
  // evaluation list evaluate them, worked out again in the first block after
  // anything changed what a module pulls (graph edits, a completed fade-out)
  // so that a block runs down a list instead of recursing. Its capacity comes
  // from the editing thread: AddModule makes room in the spare list under the
  // lock, and applying the add swaps the larger list in (no allocation on the
  // audio thread). Should the list not fit, blocks pull recursively.
  std::vector<Module*> _evaluationOrder;
  std::vector<Module*> _spareEvaluationOrder;
  bool _evaluationOrderStale = true;
  bool _evaluationOrderComplete = false;
  uint64_t _evaluationOrderVisit = 0;
  void RebuildEvaluationOrder();
  std::vector<Module*> _sinks;
  std::vector<AudioInputModule*> _audioInputModules;
  ModuleRecord* _evaluationList = nullptr;  // newest module first
  std::array<nd4::OutputBuffer, kScratchBufferCount> _scratchBuffers;
  uint64_t _scratchIndex = 0;
  uint64_t _sinksVersion;
  // The count of user-value stores seen by the last block, and whether it
  // had moved then: inputs at rest are looked at only in such blocks.
  uint64_t _seenUserValueStores = 0;
  bool _userValuesMayHaveChanged = true;
};

}  // namespace Quorvane
