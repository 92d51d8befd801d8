#pragma once
// Gate utilities: MultiLogic combines two gates into AND, OR and XOR at audio
// rate, with switches that invert A, B and the outputs; MultiInverter inverts a
// gate, mirrors an envelope within 0..10 V and negates an LFO and an audio
// signal. Inputs are high at 2 V and above; gate outputs are 0 or 10 V.

#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

class MultiLogicImp : public nd4::Module<MultiLogicImp> {
 public:
  // The input LEDs fall faster than the others: 0.996 squared per block.
  static constexpr float kInputLedDecay = 0.99201596f;

  explicit MultiLogicImp(float sampleRate);

  // Outputs that an audio input reads get n samples, the others one.
  void ProcessBlock(std::uint64_t n) { Run(n, false); }
  // Single-value mode: one sample per output.
  void ProcessSecondBlock(std::uint64_t n) { Run(n, true); }

  nd4::InputBuffer inA{this, "inA"};
  nd4::InputBuffer inB{this, "inB"};
  nd4::InputVar inANot{this, "inANot", 0.0f};
  nd4::InputVar inBNot{this, "inBNot", 0.0f};
  nd4::InputVar inOutNot{this, "inOutNot", 0.0f};
  nd4::OutputBuffer outAnd{this, "outAnd", 0.0f};
  nd4::OutputBuffer outOr{this, "outOr", 0.0f};
  nd4::OutputBuffer outXor{this, "outXor", 0.0f};
  nd4::OutputLed outALed{this, "outALed"};
  nd4::OutputLed outANotLed{this, "outANotLed"};
  nd4::OutputLed outBLed{this, "outBLed"};
  nd4::OutputLed outBNotLed{this, "outBNotLed"};
  nd4::OutputLed outAndLed{this, "outAndLed"};
  nd4::OutputLed outOrLed{this, "outOrLed"};
  nd4::OutputLed outXorLed{this, "outXorLed"};
  nd4::OutputLed outOutNotLed{this, "outOutNotLed"};

 private:
  void Run(std::uint64_t n, bool singleValue);
};

class MultiInverterImp : public nd4::Module<MultiInverterImp> {
 public:
  explicit MultiInverterImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  void ProcessSecondBlock(std::uint64_t n) { ProcessBlock(n); }

  nd4::InputVar inGate{this, "inGate", 0.0f};
  nd4::InputVar inEnv{this, "inEnv", 0.0f};
  nd4::InputVar inLFO{this, "inLFO", 0.0f};
  nd4::OutputVar outGate{this, "outGate", 0.0f};
  nd4::OutputVar outEnv{this, "outEnv", 0.0f};
  nd4::OutputVar outLFO{this, "outLFO", 0.0f};
  nd4::InputBuffer inAudio{this, "inAudio"};
  nd4::OutputBuffer outAudio{this, "outAudio", 0.0f};
  nd4::OutputLed outInGateLed{this, "outInGateLed"};
  nd4::OutputLed outInEnvLed{this, "outInEnvLed"};
  nd4::OutputLed outInLFOLed{this, "outInLFOLed"};
  nd4::OutputLed outInLFOPosLed{this, "outInLFOPosLed"};
  nd4::OutputLed outInLFONegLed{this, "outInLFONegLed"};
  nd4::OutputLed outOutGateLed{this, "outOutGateLed"};
  nd4::OutputLed outOutEnvLed{this, "outOutEnvLed"};
  nd4::OutputLed outOutLFOLed{this, "outOutLFOLed"};
  nd4::OutputLed outOutLFOPosLed{this, "outOutLFOPosLed"};
  nd4::OutputLed outOutLFONegLed{this, "outOutLFONegLed"};
};

class MultiLogic : public Quorvane::ModuleWrapper<MultiLogicImp> {
 public:
  explicit MultiLogic(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
  // Version 1 stored "inA" and "inB" as CV inputs; version 2 has audio inputs.
  UserValues UpgradeUserValues(const UserValues& snapshot) override;
};

class MultiInverter : public Quorvane::ModuleWrapper<MultiInverterImp> {
 public:
  explicit MultiInverter(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  // Also makes the four level LEDs follow their signal without hold.
  void DeclareControls() override;
};

void RegisterMultiLogicType();
void RegisterMultiInverterType();

}  // namespace QuorvaneModules
