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

  // The block size is kept within 1..256 samples.
  SynthState(float sampleRate, uint64_t blockSize);
  ~SynthState() override;

  void AddModule(Module* module);
  void RemoveModule(Module* module);
  void Connect(Module* producer, const std::string& outputName, Module* consumer,
               const std::string& inputName, int64_t modulationIndex);
  void Disconnect(Module* producer, const std::string& outputName, Module* consumer,
                  const std::string& inputName, int64_t modulationIndex);
  void SetGlobalMidiSettings(const GlobalMidiSettings& settings);

  // Throws std::runtime_error when the module is not in the graph or nothing
  // is recorded for the input. GUI thread, no lock.
  Connection GetIncomingConnections(Module* consumer, const std::string& inputName,
                                    int64_t modulationIndex) const;
  std::vector<Connection> GetAllConnections() const;

  // Between blocks, GUI thread: re-rates and resets every module.
  void SetSampleRate(float sampleRate, uint64_t blockSize);
  void ResetAllModules();

  void MarkRunning() { _running.store(true, std::memory_order_relaxed); }
  void MarkStopped() { _running.store(false, std::memory_order_relaxed); }
  bool IsRunning() const { return _running.load(std::memory_order_relaxed); }

  // Audio thread: applies the queue only when the lock is free at once.
  void TryProcessOperations();
  // With the lock held: applies every queued operation in order, then empties the queue.
  void ProcessOperations();

  void PushBackOperation(int32_t type, ModuleRecord* record);
  // Turns the port names into port ids; false (with a message) when the DSP
  // class has no such port, and nothing is queued then.
  bool PushBackWireOperation(int32_t type, ModuleRecord* producer, const std::string& outputName,
                             ModuleRecord* consumer, const std::string& inputName,
                             int64_t modulationIndex);

  // The record of a module ever added (removed ones included), or null.
  const ModuleRecord* FindRecord(const Module* module) const;
  // The settings last handed to consumers.
  const GlobalMidiSettings& GetGlobalMidiSettings() const { return _globalMidiSettings; }
  size_t GetQueuedOperationCount() const { return _operations.size(); }

  // The next free scratch buffer of the module being evaluated, or null when
  // all are in use in this module's evaluation.
  nd4::OutputBuffer* TakeScratchBuffer();

  // Read directly by the engine and the evaluation.
  float sampleRate;
  uint64_t blockSize;
  float blockPeriod;  // seconds per block
  float blockRate;    // blocks per second
  uint64_t runId = 1;
  std::vector<Module*> sinks;
  std::vector<AudioInputModule*> audioInputModules;
  nd4::OutputMidi hostMidi{nullptr, {}};
  TransportBlock transport;
  ModuleRecord* evaluationList = nullptr;  // newest module first
  std::array<nd4::OutputBuffer, kScratchBufferCount> scratchBuffers;
  uint64_t scratchIndex = 0;

 private:
  class LockGuard;

  // The record of a module that is in the graph and not removed, or null.
  ModuleRecord* FindLiveRecord(Module* module);
  // Wire kind of (output, input): the connect operation type, or -1.
  static int32_t ConnectTypeFor(Module& producer, const std::string& outputName, Module& consumer,
                                const std::string& inputName);
  void ApplyNowIfStopped();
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
  OSLockHandle _lock;
  GlobalMidiSettings _globalMidiSettings;     // handed to consumers (audio side)
  GlobalMidiSettings _requestedMidiSettings;  // set by the editing thread, applied by operation 12
};

}  // namespace Quorvane
