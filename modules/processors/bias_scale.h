#pragma once
// Fixed-function utilities with one input and six outputs: Bias offsets the
// input by -5, -2, -1, +5, +2 and +1 V; Scale multiplies it by 0.1, 0.2, 0.5,
// 10, 5 and 2. Every output is limited to -100..100 V and computed only as
// far as its readers need: one value per block when only CV inputs read it.

#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

class BiasImp : public nd4::Module<BiasImp> {
 public:
  explicit BiasImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);

  nd4::InputBuffer inSignal{this, "inSignal"};
  nd4::OutputBuffer outMinus5{this, "outMinus5", 0.0f};
  nd4::OutputBuffer outMinus2{this, "outMinus2", 0.0f};
  nd4::OutputBuffer outMinus1{this, "outMinus1", 0.0f};
  nd4::OutputBuffer outPlus5{this, "outPlus5", 0.0f};
  nd4::OutputBuffer outPlus2{this, "outPlus2", 0.0f};
  nd4::OutputBuffer outPlus1{this, "outPlus1", 0.0f};
};

class ScaleImp : public nd4::Module<ScaleImp> {
 public:
  explicit ScaleImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);

  nd4::InputBuffer inSignal{this, "inSignal"};
  nd4::OutputBuffer outDiv10{this, "outDiv10", 0.0f};
  nd4::OutputBuffer outDiv5{this, "outDiv5", 0.0f};
  nd4::OutputBuffer outDiv2{this, "outDiv2", 0.0f};
  nd4::OutputBuffer outMult10{this, "outMult10", 0.0f};
  nd4::OutputBuffer outMult5{this, "outMult5", 0.0f};
  nd4::OutputBuffer outMult2{this, "outMult2", 0.0f};
};

class Bias : public Quorvane::ModuleWrapper<BiasImp> {
 public:
  explicit Bias(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

class Scale : public Quorvane::ModuleWrapper<ScaleImp> {
 public:
  explicit Scale(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterBiasType();
void RegisterScaleType();

}  // namespace QuorvaneModules
