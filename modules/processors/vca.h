#pragma once
// Voltage-controlled amplifiers: VCA (one channel) and the two-channel
// MultiChannelVCAImp behind the Dual VCA. The gain is
// 2^Vel x scale x (Bias + CV A + CV B), in one of three modes: unipolar
// (gain 0 to 50), bipolar and ring (gain -50 to 50; ring takes the control
// inputs without smoothing).

#include <cmath>
#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

// One-pole low-pass on an amplitude input: 1 ms, or none in ring mode.
struct AmplitudeSmoother {
  explicit AmplitudeSmoother(float rate) { Configure(0.001f, rate); }

  // Sets the time constant and recomputes the coefficient for rate; no
  // smoothing at 1 microsecond or less.
  void Configure(float seconds, float rate);
  // One sample; the state snaps to 0 once input and state have died away.
  float Feed(float x) {
    if (x != 0.0f || std::fabs(state) >= 1e-7f) {
      state = state * coefficient + x * oneMinusCoefficient;
    } else {
      state = 0.0f;
    }
    return state;
  }

  float sampleRate = 0.0f;
  float timeConstant = 0.001f;
  float state = 0.0f;
  float oneMinusCoefficient = 1.0f;
  float coefficient = 0.0f;
};

// Signal state that both VCA classes keep besides their ports.
struct VcaState {
  explicit VcaState(float rate) : smootherA(rate), smootherB(rate) {}
  AmplitudeSmoother smootherA;
  AmplitudeSmoother smootherB;
  // 2^dynamics of a steady block, kept while the dynamics stay (the same bits).
  float powerOf = 0.0f;
  float power = 1.0f;
};

class VCAImp : public nd4::Module<VCAImp> {
 public:
  explicit VCAImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);

  nd4::InputVar inDynamics{this, "inDynamics", 0.0f};
  nd4::InputVar inBias{this, "inBias", 0.0f};
  nd4::InputVar inMode{this, "inMode", 0.0f};
  nd4::InputBuffer inSignal{this, "inSignal"};
  nd4::InputBuffer inAmplitude1{this, "inAmplitude1"};
  nd4::InputBuffer inAmplitude2{this, "inAmplitude2"};
  nd4::OutputBuffer outSignal{this, "outSignal", 0.0f};
  nd4::OutputLed outModeUnipolarLed{this, "outModeUnipolarLed"};
  nd4::OutputLed outModeBipolarLed{this, "outModeBipolarLed"};
  nd4::OutputLed outModeRingLed{this, "outModeRingLed"};

  VcaState vca;
};

// Channels signal inputs sharing one gain (the Dual VCA has 2).
template <std::uint64_t Channels>
class MultiChannelVCAImp : public nd4::Module<MultiChannelVCAImp<Channels>> {
 public:
  explicit MultiChannelVCAImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);

  nd4::InputVar inDynamics{this, "inDynamics", 0.0f};
  nd4::InputVar inBias{this, "inBias", 0.0f};
  nd4::InputVar inMode{this, "inMode", 0.0f};
  nd4::InputBufferArray<Channels> inSignal{this, "inSignal"};
  nd4::InputBuffer inAmplitude1{this, "inAmplitude1"};
  nd4::InputBuffer inAmplitude2{this, "inAmplitude2"};
  nd4::OutputBufferArray<Channels> outSignal{this, "outSignal", 0.0f};
  nd4::OutputLed outModeUnipolarLed{this, "outModeUnipolarLed"};
  nd4::OutputLed outModeBipolarLed{this, "outModeBipolarLed"};
  nd4::OutputLed outModeRingLed{this, "outModeRingLed"};

  VcaState vca;
};

extern template class MultiChannelVCAImp<2>;
using DualVCAImp = MultiChannelVCAImp<2>;

class VCA : public Quorvane::ModuleWrapper<VCAImp> {
 public:
  explicit VCA(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

class DualVCA : public Quorvane::ModuleWrapper<DualVCAImp> {
 public:
  explicit DualVCA(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterVCAType();
void RegisterDualVCAType();

}  // namespace QuorvaneModules
