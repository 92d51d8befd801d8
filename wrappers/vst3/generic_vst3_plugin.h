// The single-component VST3 plug-in that drives one engine instance through
// the engine library's VST2 interface: at initialize it makes the engine
// (through the process-wide loader) and presents its parameters, buses and
// MIDI input as VST3 parameters, buses and a MIDI controller mapping; each
// processing call turns the host's transport, events and parameter changes
// into the engine's VST2 calls; the state is the engine's bank chunk; the
// editor view shows the engine's editor in the host's window.
//
// Threads: initialize, terminate, setActive, the state, the view and the
// bus, unit and parameter queries run on the host's main thread; process on
// its audio thread, which alone touches the event pool and the transport
// record. The plug-in takes no lock and starts no thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/vst2/vst2_abi.h"
#include "wrappers/common/midi_event_pool.h"
#include "wrappers/vst3/unified_component.h"
#include "wrappers/vst3/vst3_parameters.h"

namespace Steinberg::Vst {

class View;

class GenericVst3Plugin : public UnifiedComponent {
 public:
  // "VST", the engine's VST2 unique ID "UJIK" and "quorvane " (the first nine
  // characters of the name in lower case), as 32 hexadecimal digits.
  static constexpr char kClassIdText[] = "565354554A494B71756F7276616E6520";
  static constexpr char kName[] = "Quorvane RK-3";
  static constexpr char kCategory[] = "Audio Module Class";
  static constexpr char kSubCategories[] = "Instrument";
  static constexpr char kVersion[] = "1";
  static constexpr char kSdkVersion[] = "VST 3.6.7";

  // The vendor-specific requests and canDo texts the engine answers.
  static constexpr std::int32_t kBusConfigurationRequest = 0x69999;
  static constexpr float kBusInputsSelector = 0.898778f;
  static constexpr float kBusOutputsSelector = 0.898008f;
  static constexpr std::int32_t kLongParameterNameRequest = 0x6010;
  // The host name handed to the engine: at most 63 bytes and a terminator.
  static constexpr std::size_t kHostNameBufferSize = 64;

  static FUID ClassId();
  // A new plug-in (its IAudioProcessor interface, one reference).
  static FUnknown* createInstance(void* context);

  GenericVst3Plugin();
  ~GenericVst3Plugin() override;

  tresult PLUGIN_API initialize(FUnknown* context) override;
  tresult PLUGIN_API terminate() override;

  tresult PLUGIN_API setActive(TBool state) override;
  tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                        SpeakerArrangement* outputs, int32 numOuts) override;
  tresult PLUGIN_API process(ProcessData& data) override;

  ParamValue PLUGIN_API getParamNormalized(ParamID id) override;
  IPlugView* PLUGIN_API createView(FIDString name) override;

  tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                 CtrlNumber midiControllerNumber,
                                                 ParamID& id) override;

  // The engine instance; null before initialize, after a failed one and
  // after terminate.
  AEffect* effect() const { return effect_; }
  const std::string& hostName() const { return hostName_; }
  int32 engineParameterCount() const { return engineParameterCount_; }
  ParamID programChangeParameterId() const { return programChangeId_; }

  // The VST2 host callback handed to the engine.
  static VstIntPtr PLUGIN_API Vst3WrapperAudioMaster(AEffect* effect, int opcode, int index,
                                                     VstIntPtr value, void* ptr, float opt);

  // Called by a view as it is destroyed.
  void viewDestroyed(View* view);

 protected:
  tresult setComponentStream(IBStream* state) override;
  tresult getComponentStream(IBStream* state) override;

 private:
  struct BusDescription {
    std::string name;
    int32 channels = 0;
  };

  VstIntPtr dispatch(int32 opcode, int32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                     float opt = 0.0f) const;
  void readBusDescriptions();
  std::vector<BusDescription> readBusList(float selector) const;
  void addParameters();
  void readTransport(const ProcessContext& context, int32 numSamples);
  void readNoteEvents(IEventList& events, int32 numSamples);
  void readParameterChanges(IParameterChanges& changes, int32 numSamples);
  void closeEngine();
  VstIntPtr hostCallback(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr);

  AEffect* effect_ = nullptr;
  // The VST2 process level of the host's current processing mode, set by
  // each process call (the setup's mode before the first) and answered to
  // the engine's audioMasterGetCurrentProcessLevel.
  std::atomic<std::int32_t> processLevel_{kVstProcessLevelRealtime};
  VstTimeInfo timeInfo_{};
  quorvane::wrappers::MidiEventPool pool_;
  std::string hostName_;
  View* view_ = nullptr;
  std::vector<BusDescription> inputBuses_;
  std::vector<BusDescription> outputBuses_;
  bool isSynth_ = false;
  bool receivesMidi_ = false;
  int32 engineParameterCount_ = 0;
  ParamID programChangeId_ = kProgramChangeOffset;
};

}  // namespace Steinberg::Vst
