// The nd4 DSP framework: nd4::ModuleBase, the base of every DSP object, the
// class template nd4::Module that each DSP class derives from (instantiated on
// itself), and the per-class IO registry that records every port of a class
// by name, kind and id.
//
// A DSP class looks like this:
//
//   class GainImp : public nd4::Module<GainImp> {
//    public:
//     explicit GainImp(float sampleRate) : Module(sampleRate) {}
//     void ProcessBlock(std::uint64_t n);        // the block process (required)
//     void ProcessSecondBlock(std::uint64_t n);  // the second handler (optional)
//     nd4::InputVar inGain{this, "inGain", 5.0f};
//     nd4::InputBuffer inSignal{this, "inSignal"};
//     nd4::OutputBuffer outSignal{this, "outSignal", 0.0f};
//   };
//
// Port ids are byte offsets of a port from the object's ModuleBase part, so a
// port has the same id in every instance of its class.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/nd4_ports.h"

namespace nd4 {

// The ports of one DSP class. The first instance of the class registers every
// port; the second instance completes the registry with its first port, and
// from then on it never changes. One registry exists per class (a static of
// nd4::Module<Dsp>), so finding it needs no shared map that could change
// under a reader. Registrations are serialised by a spin lock; lookups take
// no lock and are safe while registration of other instances goes on, because
// a complete or fully registered registry is only read.
class ClassIORegistry {
 public:
  struct Entry {
    std::int64_t id;
    PortKind kind;
  };
  using NameMap = std::map<std::string, Entry, std::less<>>;

  ClassIORegistry() = default;
  ClassIORegistry(const ClassIORegistry&) = delete;
  ClassIORegistry& operator=(const ClassIORegistry&) = delete;

  // Records one port: nothing once complete; a name already present completes
  // the registry; otherwise name, id and kind are added (an id already present
  // keeps its first name and kind).
  void Register(std::string_view name, std::int64_t id, PortKind kind);

  bool IsComplete() const { return complete_.load(std::memory_order_acquire); }
  // Null when not registered.
  const Entry* FindByName(std::string_view name) const;
  const std::string* FindName(std::int64_t id) const;
  const PortKind* FindKind(std::int64_t id) const;
  // All ports by name, in ascending byte order of the names.
  const NameMap& ByName() const { return byName_; }
  // Ids of the CV inputs (kind 2), for reset and change of rate.
  const std::vector<std::int64_t>& CVInputIds() const { return cvInputIds_; }

 private:
  NameMap byName_;
  std::map<std::int64_t, std::string> byId_;
  std::map<std::int64_t, PortKind> kinds_;
  std::vector<std::int64_t> cvInputIds_;
  std::atomic<bool> complete_{false};
  std::atomic_flag registering_ = ATOMIC_FLAG_INIT;
};

template <class Port>
using PortList = std::vector<std::pair<std::string, Port*>>;

class ModuleBase {
 public:
  // Stores the rate and sets the first-block flag.
  explicit ModuleBase(float sampleRate);
  virtual ~ModuleBase();
  ModuleBase(const ModuleBase&) = delete;
  ModuleBase& operator=(const ModuleBase&) = delete;

  // Same rate: nothing. New rate: store it, sample-rate hook, first-block
  // flag, every CV input's change marker to 1, reset hook.
  virtual void SetSampleRate(float rate);
  // First-block flag, every CV input's change marker to 1, reset hook.
  virtual void Reset();
  // The block process, once per internal block (n <= kMaxBlockSize).
  virtual void Process(std::uint64_t n) = 0;
  // Never called by the engine; routed to the DSP class's second handler.
  virtual void ProcessSecond(std::uint64_t n) = 0;
  // A keyed request; 0 means not handled.
  virtual std::int64_t SpecialRequest(const char* key, double value, void* data);
  // Hooks for DSP classes; empty here.
  virtual void OnSampleRateChanged();
  virtual void OnReset();
  // The registry of this object's DSP class.
  virtual ClassIORegistry& IORegistry() const = 0;

  // Registration of one port of owner's class under name (kinds 2, 3, 0, 1,
  // 4, 5). A null owner registers nothing. Public so that composites can
  // publish the ports of their sub-DSPs.
  static void RegisterCVInput(ModuleBase* owner, InputVar& port, std::string_view name);
  static void RegisterCVOutput(ModuleBase* owner, OutputVar& port, std::string_view name);
  static void RegisterAudioInput(ModuleBase* owner, InputBuffer& port, std::string_view name);
  static void RegisterAudioOutput(ModuleBase* owner, OutputBuffer& port, std::string_view name);
  static void RegisterMidiInput(ModuleBase* owner, InputMidi& port, std::string_view name);
  static void RegisterMidiOutput(ModuleBase* owner, OutputMidi& port, std::string_view name);

  // Composite publishing: unless this class's registry is complete, registers
  // every CV input, CV output, audio input and audio output of sub (each group
  // in sub's name order) under its name followed by suffix, as ports of this
  // object.
  void PublishPortsOf(ModuleBase& sub, std::string_view suffix);

  bool IsIORegistryComplete() const;
  // std::out_of_range for an id or name that is not registered.
  const std::string& GetIOName(std::int64_t id) const;
  std::int64_t GetIOId(std::string_view name) const;

  // This instance's port with the given id. std::out_of_range for an id that
  // is not registered; std::runtime_error "asked for io type E but found io
  // type F for io with id I" for a port of another kind.
  InputVar& GetCVInputById(std::int64_t id);
  OutputVar& GetCVOutputById(std::int64_t id);
  InputBuffer& GetAudioInputById(std::int64_t id);
  OutputBuffer& GetAudioOutputById(std::int64_t id);
  InputMidi& GetMidiInputById(std::int64_t id);
  OutputMidi& GetMidiOutputById(std::int64_t id);

  // Every registered port of one kind as (name, port of this instance), in
  // ascending byte order of the names.
  PortList<InputVar> GetCVInputs();
  PortList<OutputVar> GetCVOutputs();
  PortList<InputBuffer> GetAudioInputs();
  PortList<OutputBuffer> GetAudioOutputs();

  // The id of a port of this object (its position within the object). An
  // OutputLed's id is that of its OutputVar part.
  std::int64_t GetPortId(const InputVar& port) const { return OffsetOf(&port); }
  std::int64_t GetPortId(const OutputVar& port) const { return OffsetOf(&port); }
  std::int64_t GetPortId(const InputBuffer& port) const { return OffsetOf(&port); }
  std::int64_t GetPortId(const OutputBuffer& port) const { return OffsetOf(&port); }
  std::int64_t GetPortId(const InputMidi& port) const { return OffsetOf(&port); }
  std::int64_t GetPortId(const OutputMidi& port) const { return OffsetOf(&port); }

  float sampleRate;        // Hz; the rate built for or last set
  bool firstBlock = true;  // set by construction, reset and new rate; DSPs clear it
  // Set by the module layer when the object runs in a graph, which counts the
  // cables of its outputs: a DSP may then leave unread outputs uncomputed. A
  // DSP used on its own computes every output.
  bool outputCablesCounted = false;
  bool IsOutputWanted(const OutputBuffer& output) const {
    return !outputCablesCounted || output.IsRead();
  }

 private:
  std::int64_t OffsetOf(const void* port) const {
    return static_cast<std::int64_t>(static_cast<const char*>(port) -
                                     reinterpret_cast<const char*>(this));
  }
  static void RegisterPort(ModuleBase* owner, const void* port, std::string_view name,
                           PortKind kind);
  void* PortAt(std::int64_t id, PortKind expected);
  template <class Port>
  PortList<Port> ListOf(PortKind kind);
  void MarkCVInputsChanged();
};

// Base of every DSP class Dsp, instantiated on Dsp itself. Routes the block
// process to Dsp::ProcessBlock and the second process entry to
// Dsp::ProcessSecondBlock when Dsp has one (both non-virtual; public, or
// Dsp befriends nd4::Module<Dsp>).
template <class Dsp>
class Module : public ModuleBase {
 public:
  explicit Module(float sampleRate) : ModuleBase(sampleRate) {}

  void Process(std::uint64_t n) final { static_cast<Dsp*>(this)->ProcessBlock(n); }

  void ProcessSecond(std::uint64_t n) final {
    if constexpr (requires(Dsp & dsp, std::uint64_t k) { dsp.ProcessSecondBlock(k); }) {
      static_cast<Dsp*>(this)->ProcessSecondBlock(n);
    }
  }

  ClassIORegistry& IORegistry() const final { return Registry(); }

  // The registry of Dsp: created empty on first use, kept until exit.
  static ClassIORegistry& Registry() {
    static ClassIORegistry registry;
    return registry;
  }
};

}  // namespace nd4
