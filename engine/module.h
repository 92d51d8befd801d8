#pragma once
// A module: the host-side half of one DSP object. It declares which DSP ports
// the user sees, keeps their user values and connection state, evaluates the
// DSP once per block and saves and loads its user values as snapshots.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/rc.h"

namespace nd4 {
class ModuleBase;
class InputVar;
class OutputVar;
class OutputLed;
class InputBuffer;
class OutputBuffer;
class InputMidi;
class OutputMidi;
}  // namespace nd4

namespace Quorvane {

class SynthState;
class Module;

// What feeds an input: nothing, a CV output or an audio output.
enum class SourceKind : int32_t { kNone = 0, kCV = 1, kAudio = 2 };

// Per-block glide of a knob value, a modulation amount or an audio gain:
// every change is reached in 200 blocks.
struct GlideState {
  float current = 0.0f;
  float target = 0.0f;
  float step = 0.0f;
  bool first = true;  // the first block takes its target without a glide

  // One block towards newTarget; returns the current value afterwards.
  // Inline: it runs for every input and modulation slot of every block.
  float Advance(float newTarget) {
    if (first) {
      current = target = newTarget;
      first = false;
      return current;
    }
    if (newTarget != target) {
      target = newTarget;
      step = (newTarget - current) * 0.005f;  // reached in 200 blocks
    }
    if (target != current) {
      current = current + step;
      if ((step > 0.0f && current > target) || (step < 0.0f && current < target)) current = target;
      // A glide from or towards a value that is not finite (inf - inf) would
      // stay NaN for good: it restarts at its target instead.
      if (!std::isfinite(current)) current = target;
    }
    return current;
  }
};

// One of the four modulation slots of a CV input.
struct ModulationSlot {
  ModulationSlot();
  ModulationSlot(const ModulationSlot&) = delete;
  ModulationSlot& operator=(const ModulationSlot&) = delete;

  Module* producer = nullptr;
  int64_t outputPortId = 0;
  SourceKind sourceKind = SourceKind::kNone;
  float amount = 1.0f;                        // user value: 5 is unity
  float* amountAddress;                       // &amount
  float ownValue = 0.0f;                      // what the slot reads while unpatched; always +0
  const float* sourceValueAddress;            // &ownValue, or the producer's output value
  nd4::OutputBuffer* cabledOutput = nullptr;  // the producer's audio output, when one feeds it
  GlideState amountGlide;
};

// Description of a declared CV input.
struct VarInputDesc {
  // Control kinds.
  static constexpr int32_t kPlain = 0;
  static constexpr int32_t kUnipolarModulation = 2;
  static constexpr int32_t kKnob = 4;
  static constexpr int32_t kSquareKnob = 5;
  static constexpr int32_t kButton = 6;
  static constexpr int32_t kSwitch = 7;
  static constexpr int32_t kModulationSlots = 4;

  VarInputDesc(nd4::InputVar& inputPort, float portValue);
  VarInputDesc(const VarInputDesc&) = delete;
  VarInputDesc& operator=(const VarInputDesc&) = delete;

  int32_t kind = kPlain;
  float minimum = -std::numeric_limits<float>::max();
  float maximum = std::numeric_limits<float>::max();
  std::vector<float> allowedValues;
  bool hasDefault = false;
  float defaultValue = 0.0f;
  std::array<ModulationSlot, kModulationSlots> modulation;
  uint64_t modulationCount = kModulationSlots;
  nd4::InputVar* port;

  // Main input connection (set by the graph).
  Module* producer = nullptr;
  int64_t outputPortId = 0;
  SourceKind sourceKind = SourceKind::kNone;

  float userValue;                            // the knob position
  const float* sourceValueAddress;            // &userValue, or the producer's output value
  nd4::OutputBuffer* cabledOutput = nullptr;  // the producer's audio output, when one feeds it
  float value = 0.0f;                         // the block value the DSP reads
  bool glide = false;
  GlideState glideState;
  std::string displayName = "N/A";

  // Kept by evaluation: every modulation slot was unpatched, with a finite
  // amount at rest, after the last block; restingPositiveZero: one of those
  // amounts has a clear sign bit. Graph edits of a slot clear the flag.
  bool slotsResting = false;
  bool restingPositiveZero = false;

  // Overwrites the control kind of a declared input.
  static void SetKind(VarInputDesc& description, int32_t kind);
  // Computes the block value: glided main value plus the scaled modulation.
  static void Prepare(VarInputDesc& description, SynthState& graph);
  // After Prepare: nothing is patched into the input and nothing glides, so
  // its value stays as it is until a user value changes or a cable arrives.
  static bool IsAtRest(const VarInputDesc& description);
  // For an input at rest: its knob (and, with amounts, its slot amounts)
  // still equal their targets.
  static bool UserValuesKept(const VarInputDesc& description, bool amounts);
};
using CVInputDesc = VarInputDesc;

// Description of a declared audio input.
struct AudioInputDesc {
  // Connection states.
  static constexpr int32_t kUnconnected = 0;
  static constexpr int32_t kFadingIn = 1;  // connected while running
  static constexpr int32_t kConnected = 2;
  static constexpr int32_t kFadingOut = 3;  // disconnected while running

  AudioInputDesc(nd4::InputBuffer& inputPort, float firstDefaultSample);
  AudioInputDesc(const AudioInputDesc&) = delete;
  AudioInputDesc& operator=(const AudioInputDesc&) = delete;

  nd4::InputBuffer* port;
  float unconnectedValue;
  std::string displayName = "N/A";

  Module* producer = nullptr;
  int64_t outputPortId = 0;
  SourceKind sourceKind = SourceKind::kNone;
  int32_t connectionState = kUnconnected;
  nd4::OutputVar* sourceOutput = nullptr;  // the producer's output for a CV source
  float perBlockConstant = 0.0f;
  nd4::OutputBuffer* previousSource = nullptr;
  nd4::OutputBuffer* cabledOutput = nullptr;  // the producer's audio output, when one feeds it

  float level = 5.0f;  // user value: 5 is unity gain
  float* levelAddress;
  GlideState gainGlide;

  // Points the DSP's input at the block's samples (the source itself, or a
  // scaled or faded copy in one of the graph's scratch buffers).
  static void Prepare(AudioInputDesc& description, SynthState& graph);
  // Makes input read buffer (data pointer cleared, no per-block constant),
  // keeping the reader counts of the old and the new source buffer.
  static void PointInputAt(nd4::InputBuffer& input, nd4::OutputBuffer* buffer);
  // Points the input back at its real source; completes pending disconnections.
  static void PostProcess(AudioInputDesc& description);
  // Counts the cable from output (or none) as the input's, in place of the
  // one counted before.
  static void SetCabledOutput(nd4::OutputBuffer*& cabled, nd4::OutputBuffer* output);
  // After Prepare: unpatched, reading the silent buffer, its gain not gliding.
  static bool IsAtRest(const AudioInputDesc& description);
  // For an input at rest: its level still equals the gain's target.
  static bool UserValuesKept(const AudioInputDesc& description, bool amounts);
};

// Description of a declared MIDI input.
struct MidiInputDesc {
  explicit MidiInputDesc(nd4::InputMidi& inputPort) : port(&inputPort) {}
  int32_t kind = VarInputDesc::kPlain;
  float minimum = -std::numeric_limits<float>::max();
  float maximum = std::numeric_limits<float>::max();
  nd4::InputMidi* port;
  Module* producer = nullptr;
  int64_t outputPortId = 0;
  std::string displayName = "N/A";
};

template <class Port>
struct OutputDesc {
  explicit OutputDesc(Port& outputPort) : port(&outputPort) {}
  Port* port;
  std::string displayName = "N/A";
};
using CVOutputDesc = OutputDesc<nd4::OutputVar>;
using LedOutputDesc = OutputDesc<nd4::OutputLed>;
using AudioOutputDesc = OutputDesc<nd4::OutputBuffer>;
using MidiOutputDesc = OutputDesc<nd4::OutputMidi>;

// Values written by the GUI thread and read by the audio thread (knob values,
// modulation amounts, audio levels) go through these: relaxed atomic access.
// So do the values the audio thread writes for the editor (lamps, outputs a
// panel shows), stored with nd4::StoreSharedOutput.
inline float LoadSharedValue(const float* address) {
  return std::atomic_ref<float>(*const_cast<float*>(address)).load(std::memory_order_relaxed);
}

// Counts the stores of user values in the process. Evaluation looks at the
// inputs at rest (unpatched knobs, levels, amounts) only in blocks after the
// count moved; the release and acquire pair makes a value stored before the
// count moved visible to the block that sees the new count.
inline std::atomic<uint64_t> userValueStores{0};

inline uint64_t LoadUserValueStoreCount() {
  return userValueStores.load(std::memory_order_acquire);
}

// User values are written through StoreSharedValue from every side (GUI,
// scripts, automation, loading): a value written past it reaches a running
// engine only once some user value is stored. A value that is not finite is
// refused: the field keeps its value and the result is false.
inline bool StoreSharedValue(float* address, float value) {
  if (!std::isfinite(value)) return false;
  std::atomic_ref<float>(*address).store(value, std::memory_order_relaxed);
  userValueStores.fetch_add(1, std::memory_order_release);
  return true;
}

class Module : public RC {
 public:
  using VarInputDesc = Quorvane::VarInputDesc;
  using CVInputDesc = Quorvane::VarInputDesc;
  using AudioInputDesc = Quorvane::AudioInputDesc;

  enum LoadResult : int32_t {
    kLoadGood = 0,
    kLoadTooManyModulationValues = 1,
    kLoadUnknownValues = 2,
    kLoadStringsError = 3,
    kLoadDataError = 4,
    kLoadNewerVersion = 5,
  };

  // Snapshot of everything the user set on a module.
  struct UserValues {
    uint32_t version = 0;
    // Per CV input: user value, then the amounts of modulation slots 1 to 4.
    std::map<std::string, std::vector<float>> cvInputValues;
    std::map<std::string, float> audioInputLevels;
    std::map<std::string, std::string> strings;
    std::vector<uint8_t> data;

    bool operator==(const UserValues&) const = default;
  };
  using StringMap = std::map<std::string, std::string>;
  using DataBlock = std::vector<uint8_t>;

  // The wrapper passes the address of its DSP object (which it constructs
  // after this base), or attaches it later with SetDSP.
  explicit Module(SynthState& synthState, nd4::ModuleBase* dsp = nullptr);
  ~Module() override;

  virtual void OnCreated();
  virtual UserValues UpgradeUserValues(const UserValues& snapshot);
  virtual void SaveStrings(StringMap& strings);
  virtual void SaveData(DataBlock& data);
  virtual bool LoadStrings(const StringMap& strings);
  virtual bool LoadData(const DataBlock& data);

  // Declarations, made by the front on the ports of its own DSP object.
  VarInputDesc& DeclareCVInputRaw(const std::string& displayName, nd4::InputVar& port);
  VarInputDesc& DeclareCVInput(const std::string& displayName, nd4::InputVar& port);
  VarInputDesc& DeclareCVInputKnob(const std::string& displayName, nd4::InputVar& port,
                                   float minimum, float maximum);
  VarInputDesc& DeclareCVInputKnobWithDefault(const std::string& displayName, nd4::InputVar& port,
                                              float minimum, float maximum, float defaultValue);
  VarInputDesc& DeclareCVInputSquareKnob(const std::string& displayName, nd4::InputVar& port,
                                         float minimum, float maximum, float defaultValue);
  VarInputDesc& DeclareCVInputButton(const std::string& displayName, nd4::InputVar& port);
  VarInputDesc& DeclareCVInputSwitch(const std::string& displayName, nd4::InputVar& port,
                                     const std::vector<float>& allowedValues);
  VarInputDesc& DeclareCVInputOnOffSwitch(const std::string& displayName, nd4::InputVar& port);
  AudioInputDesc& DeclareAudioInput(const std::string& displayName, nd4::InputBuffer& port);
  MidiInputDesc& DeclareMidiInput(const std::string& displayName, nd4::InputMidi& port);
  CVOutputDesc& DeclareCVOutput(const std::string& displayName, nd4::OutputVar& port);
  LedOutputDesc& DeclareLedOutput(const std::string& displayName, nd4::OutputLed& port);
  AudioOutputDesc& DeclareAudioOutput(const std::string& displayName, nd4::OutputBuffer& port);
  MidiOutputDesc& DeclareMidiOutput(const std::string& displayName, nd4::OutputMidi& port);

  // Points the DSP's inputs at the descriptions; called once after the declarations.
  void FinalizePorts();

  // Getters by port name; null when the module has no such port.
  float* GetCVInputValue(const std::string& name);
  float* GetCVInputModulationAmount(const std::string& name, int64_t slot);
  VarInputDesc* GetCVInputDesc(const std::string& name);
  float* GetCVOutputValue(const std::string& name);
  float* GetLedOutputValue(const std::string& name);
  float* GetAudioInputLevel(const std::string& name);
  bool HasCVInput(const std::string& name) const;
  bool HasAudioInput(const std::string& name) const;
  bool HasMidiInput(const std::string& name) const;
  bool HasCVOutput(const std::string& name) const;
  bool HasLedOutput(const std::string& name) const;
  bool HasAudioOutput(const std::string& name) const;
  bool HasMidiOutput(const std::string& name) const;

  UserValues GetUserValues();
  LoadResult LoadUserValues(const UserValues& snapshot);

  // Evaluates the module for the current block of its graph, once.
  static void Process(Module* module);
  // Appends to order, after everything the module pulls, each module that
  // Process would evaluate and that this visit has not reached yet, in the
  // order Process would evaluate them. False when order ran out of capacity
  // (it never allocates; order is then incomplete).
  static bool AppendEvaluationOrder(Module* module, uint64_t visit, std::vector<Module*>& order);
  // Evaluates each module of order in turn for the current block, without
  // pulling: order comes from AppendEvaluationOrder on the unchanged graph.
  static void ProcessInOrder(const std::vector<Module*>& order, SynthState& graph);
  // Rebuilds the list of modules that evaluation pulls before this one from
  // the input descriptions; called whenever a producer of an input changes.
  // Does not allocate once the ports are declared, so the audio thread may
  // call it while it applies graph edits.
  void RefreshPullOrder();

  // Descriptions by port id (null when absent).
  VarInputDesc* FindVarInput(int64_t id);
  AudioInputDesc* FindAudioInput(int64_t id);
  MidiInputDesc* FindMidiInput(int64_t id);
  CVOutputDesc* FindCVOutput(int64_t id);
  AudioOutputDesc* FindAudioOutput(int64_t id);
  MidiOutputDesc* FindMidiOutput(int64_t id);

  std::map<int64_t, VarInputDesc>& GetVarInputs() { return _varInputs; }
  std::map<int64_t, AudioInputDesc>& GetAudioInputs() { return _audioInputs; }
  std::map<int64_t, MidiInputDesc>& GetMidiInputs() { return _midiInputs; }
  bool HasAnyOutput() const;  // a CV, audio or MIDI output (LEDs do not count)

  // Port names with their ids, by kind of port (views list a module's ports).
  enum class PortKind { kVarInput, kAudioInput, kMidiInput, kCVOutput, kAudioOutput, kMidiOutput };
  const std::unordered_map<std::string, int64_t>& GetPortNames(PortKind kind) const;

  const std::string& GetTypeName() const { return _typeName; }
  void SetTypeName(std::string typeName) { _typeName = std::move(typeName); }
  uint32_t GetStateVersion() const { return _stateVersion; }
  void SetStateVersion(uint32_t version) { _stateVersion = version; }
  std::set<std::string>& GetTags() { return _tags; }
  SynthState& GetSynthState() const { return _synthState; }
  nd4::ModuleBase* GetDSP() const { return _dsp; }
  uint64_t GetRunId() const { return _runId; }

 protected:
  void SetDSP(nd4::ModuleBase* dsp) { _dsp = dsp; }

 private:
  // Shared part of the Declare family: a duplicate prints message (with the
  // display name) and returns the first description unchanged.
  template <class Desc, class Port, class... Extra>
  Desc& DeclarePort(std::map<int64_t, Desc>& descriptions,
                    std::unordered_map<std::string, int64_t>& names, const char* message,
                    const std::string& displayName, Port& port, Extra... extra);
  // Rebuilds the input lists that evaluation walks from the maps.
  void RefreshInputOrder();
  // The block's work once the sources have run: inputs, DSP, audio inputs
  // back to their sources.
  void EvaluatePulled(SynthState& graph);

  std::string _typeName;
  uint32_t _stateVersion = 0;
  SynthState& _synthState;
  nd4::ModuleBase* _dsp;
  uint64_t _runId = 0;
  uint64_t _orderVisit = 0;  // the last AppendEvaluationOrder visit that reached the module
  std::set<std::string> _tags;

  // Port id to description. Node-based maps: descriptions never move, so
  // the graph and the DSP may keep addresses of their fields.
  std::map<int64_t, VarInputDesc> _varInputs;
  std::map<int64_t, CVOutputDesc> _cvOutputs;
  std::map<int64_t, LedOutputDesc> _ledOutputs;
  std::map<int64_t, AudioInputDesc> _audioInputs;
  std::map<int64_t, AudioOutputDesc> _audioOutputs;
  std::map<int64_t, MidiInputDesc> _midiInputs;
  std::map<int64_t, MidiOutputDesc> _midiOutputs;

  // The input descriptions in port-id order, as evaluation visits them:
  // walking a vector each block instead of a tree.
  std::vector<VarInputDesc*> _varInputOrder;
  std::vector<AudioInputDesc*> _audioInputOrder;
  std::vector<MidiInputDesc*> _midiInputOrder;
  // The producers of the inputs in the order evaluation pulls them (audio
  // inputs, then each CV input's main source and modulation slots, then
  // MIDI inputs); capacity for every input and slot.
  std::vector<Module*> _pullOrder;
  // The same inputs split for evaluation: prepared every block, or at rest
  // (skipped while no user value changes). Capacity for every input, so that
  // moving an input between them never allocates.
  std::vector<VarInputDesc*> _busyVarInputs;
  std::vector<VarInputDesc*> _restingVarInputs;
  std::vector<AudioInputDesc*> _busyAudioInputs;
  std::vector<AudioInputDesc*> _restingAudioInputs;

  // Port name to port id.
  std::unordered_map<std::string, int64_t> _varInputNameMap;
  std::unordered_map<std::string, int64_t> _cvOutputNameMap;
  std::unordered_map<std::string, int64_t> _ledOutputNameMap;
  std::unordered_map<std::string, int64_t> _audioInputNameMap;
  std::unordered_map<std::string, int64_t> _audioOutputNameMap;
  std::unordered_map<std::string, int64_t> _midiInputNameMap;
  std::unordered_map<std::string, int64_t> _midiOutputNameMap;
};

}  // namespace Quorvane
