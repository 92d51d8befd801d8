#pragma once
// Tempo clocks: the patch's fixed "MasterClock", which can follow the host
// transport, and the user's "Clock". Both run on one DSP class, ClockImp: a
// pulse train with selectable division and swing, a play gate, a reset pulse
// at every start and the tempo as a voltage (v volts = 60 x 2^v BPM).

#include <cstdint>

#include "engine/module_interfaces.h"
#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "engine/synth_records.h"
#include "modules/dsp/last_result.h"

namespace QuorvaneModules {

// Two pulse slots per cycle of the phase; each slot is high for its first
// half, and swing moves the start of the second slot.
struct ClockPulseGenerator {
  double sampleRate = 44100.0;
  double tempo = 120.0;  // BPM
  double pulsesPerBeat = 4.0;
  double swing = 0.0;      // -0.5 .. +0.5
  double phase = 0.0;      // 0 up to below 1
  std::int32_t state = 0;  // 0 to 3; high in 0 and 2

  void Restart() {
    state = 0;
    phase = 0.0;
  }
  // Advances by n samples, at most one state change per block; returns
  // whether the output is high.
  bool Advance(std::uint64_t n);
};

class ClockImp : public nd4::Module<ClockImp> {
 public:
  static constexpr int kDivisionCount = 7;
  // Pulses per beat of the division index ("1/4", "1/4T", "1/8", "1/8T",
  // "1/16", "1/16T", "1/32").
  static constexpr double kPulsesPerBeat[kDivisionCount] = {1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0};

  explicit ClockImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  void ProcessSecondBlock(std::uint64_t n) { ProcessBlock(n); }
  void OnSampleRateChanged() override;

  // The host transport to follow (null: never follow one).
  void SetTransportBlock(const Quorvane::TransportBlock* transport) { transport_ = transport; }
  const ClockPulseGenerator& PulseGenerator() const { return pulses_; }

  // The division index of an "inDiv" value: nearest step, clamped to 0..6.
  static int DivisionIndex(float value);

  nd4::InputVar inExternalSync{this, "inExternalSync", 10.0f};
  nd4::InputVar inTempo{this, "inTempo", 1.0f};
  nd4::InputVar inMasterTempo{this, "inMasterTempo", -100000.0f};
  nd4::InputVar inDiv{this, "inDiv", 4.0f};
  nd4::InputVar inPlay{this, "inPlay", 0.0f};
  nd4::InputVar inMasterPlay{this, "inMasterPlay", -100000.0f};
  nd4::InputVar inSwing{this, "inSwing", 0.0f};
  nd4::OutputVar outTempo{this, "outTempo", 1.0f};
  nd4::OutputVar outTempoWithoutMod{this, "outTempoWithoutMod", 1.0f};
  nd4::OutputVar outPlayGate{this, "outPlayGate", 0.0f};
  nd4::OutputVar outReset{this, "outReset", 0.0f};
  nd4::OutputVar outClock{this, "outClock", 0.0f};
  nd4::OutputLed outResetLed{this, "outResetLed"};
  nd4::OutputLed outPlayLed{this, "outPlayLed"};
  nd4::OutputLed outManualPlayLed{this, "outManualPlayLed"};
  nd4::OutputLed outMasterPlayLed{this, "outMasterPlayLed"};
  nd4::OutputLed outInternalSyncLed{this, "outInternalSyncLed"};
  nd4::OutputLed outExternalSyncLed{this, "outExternalSyncLed"};
  nd4::OutputLed outMasterSyncLed{this, "outMasterSyncLed"};
  nd4::OutputLed outClockLed{this, "outClockLed"};
  // Not shown by either front; they keep their defaults.
  nd4::InputVar inTempoMod{this, "inTempoMod", 0.0f};
  nd4::InputVar inMasterReset{this, "inMasterReset", 0.0f};
  nd4::OutputVar outStartTrig{this, "outStartTrig", 0.0f};
  nd4::OutputVar outStopTrig{this, "outStopTrig", 0.0f};
  nd4::OutputLed outStartTrigLed{this, "outStartTrigLed"};
  nd4::OutputLed outStopTrigLed{this, "outStopTrigLed"};

 private:
  const Quorvane::TransportBlock* transport_ = nullptr;
  bool previousRunning_ = false;
  ClockPulseGenerator pulses_;
  // 2^tempo and the tempo outputs' log2, kept while the tempo stays put.
  CachedExp2 tempoOctaves_;
  CachedLog2 hostTempoOctaves_;
  CachedLog2 tempoOutput_;
};

// The patch's fixed clock: follows the transport block of the graph it is
// added to, while its "Ext" switch is on and the program runs as a plug-in.
class MasterClock : public Quorvane::ModuleWrapper<ClockImp>, public Quorvane::ExternalSyncModule {
 public:
  explicit MasterClock(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
  void SetTransportBlock(const Quorvane::TransportBlock* transport) override {
    imp_.SetTransportBlock(transport);
  }
};

// The user's clock: never follows the host transport.
class Clock : public Quorvane::ModuleWrapper<ClockImp>, public Quorvane::ExternalSyncModule {
 public:
  explicit Clock(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
  void SetTransportBlock(const Quorvane::TransportBlock* /*transport*/) override {}
};

// Registration of the types, each under the registry lock.
void RegisterMasterClockType();
void RegisterClockType();

}  // namespace QuorvaneModules
