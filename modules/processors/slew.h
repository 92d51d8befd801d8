#pragma once
// Voltages that follow their input at a limited speed. "SlewLimiter" gives a
// constant-slope follower ("Lin", 10 V in the set time) and a one-pole
// follower ("Exp", 99 % of a step in the set time) with a skew between rise
// and fall times; "Portamento" ("Glide") glides a CV once per block with a
// blend of constant-rate and proportional movement while "Active" is high.

#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

class SlewLimiterImp : public nd4::Module<SlewLimiterImp> {
 public:
  explicit SlewLimiterImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);

  nd4::InputVar inSignal{this, "inSignal", 0.0f};
  nd4::InputVar inReset{this, "inReset", 10.0f};  // high while unpatched: never an edge
  nd4::InputVar inRate{this, "inRate", -4.0f};
  nd4::InputVar inUpDown{this, "inUpDown", 0.0f};
  nd4::OutputLed outResetLed{this, "outResetLed"};
  nd4::OutputBuffer outLin{this, "outLin", 0.0f};
  nd4::OutputBuffer outExp{this, "outExp", 0.0f};

 private:
  float linear_ = 0.0f;
  float onePole_ = 0.0f;
};

class PortamentoImp : public nd4::Module<PortamentoImp> {
 public:
  explicit PortamentoImp(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);

  nd4::InputVar inSignal{this, "inSignal", 0.0f};
  nd4::InputVar inActive{this, "inActive", 10.0f};
  nd4::InputVar inReset{this, "inReset", 0.0f};
  nd4::InputVar inConstProp{this, "inConstProp", -5.0f};
  nd4::InputVar inRate{this, "inRate", -4.0f};
  nd4::OutputLed outActiveLed{this, "outActiveLed"};
  nd4::OutputLed outResetLed{this, "outResetLed"};
  nd4::OutputVar outSignal{this, "outSignal", 0.0f};

 private:
  float y_ = 0.0f;
};

class SlewLimiter : public Quorvane::ModuleWrapper<SlewLimiterImp> {
 public:
  explicit SlewLimiter(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

class Portamento : public Quorvane::ModuleWrapper<PortamentoImp> {
 public:
  explicit Portamento(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

// Registration of the types, each under the registry lock.
void RegisterSlewLimiterType();
void RegisterPortamentoType();

}  // namespace QuorvaneModules
